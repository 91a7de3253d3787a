import { afterEach, expect, it, vi } from 'vitest';
import { parseSse, streamVariants } from './variants';
import { useMemoryStorage } from './test-support';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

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

it('ends a stream that stalls with "timeout" after 60 s in all, once, and lets the reader go', async () => {
  vi.useFakeTimers();
  useMemoryStorage().setItem('token', 'tok');
  let cancelled = false;
  const stalling = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(new TextEncoder().encode('event: variant.delta\ndata: {"index":0,"delta":"Да"}\n\n'));
    },
    cancel() {
      cancelled = true;
    },
  });
  vi.stubGlobal('fetch', async () => new Response(stalling, { status: 200 }));
  const calls: string[] = [];
  const run = streamVariants({}, {
    onDelta: (_i, piece) => calls.push('delta ' + piece),
    onVariant: () => calls.push('variant'),
    onDone: () => calls.push('done'),
    onError: (code) => calls.push(code),
  });
  await vi.advanceTimersByTimeAsync(59_999);
  expect(calls).toEqual(['delta Да']);
  await vi.advanceTimersByTimeAsync(1);
  await run;
  expect(calls).toEqual(['delta Да', 'timeout']);
  expect(cancelled).toBe(true);
});
