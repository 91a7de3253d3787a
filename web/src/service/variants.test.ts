import { expect, it } from 'vitest';
import { parseSse } from './variants';

it('parses complete events, keeps the unfinished rest and accepts CRLF line ends', () => {
  const first = parseSse('event: variant.delta\r\ndata: {"index":0,\r\n\r\nevent: done\ndata:   {}\n\n: note\n\nevent: variant.do');
  expect(first.events).toEqual([
    { event: 'variant.delta', data: '{"index":0,' },
    { event: 'done', data: '{}' },
    { event: 'message', data: '' },
  ]);
  expect(first.rest).toBe('event: variant.do');
  const second = parseSse(first.rest + 'ne\ndata: a\ndata: b\n\n');
  expect(second).toEqual({ events: [{ event: 'variant.done', data: 'a\nb' }], rest: '' });
});
