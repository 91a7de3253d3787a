import { expect, it } from 'vitest';
import { boundedResponseJson } from './bounded';
import { chunkedResponse } from './test-support';

const bytes = (text: string) => new TextEncoder().encode(text);

/** A JSON object of exactly `size` bytes, delivered in 1,000-byte chunks. */
function objectOfSize(size: number): Response {
  const whole = bytes(`{"a":"${'x'.repeat(size - 8)}"}`);
  const pieces: Uint8Array[] = [];
  for (let i = 0; i < whole.length; i += 1000) pieces.push(whole.subarray(i, i + 1000));
  return chunkedResponse(pieces);
}

it('reads an answer of exactly 65,536 bytes and refuses one more byte', async () => {
  await expect(boundedResponseJson(objectOfSize(65_536))).resolves.toHaveProperty('a');
  await expect(boundedResponseJson(objectOfSize(65_537))).rejects.toThrow('inline-server');
});

it('decodes a character split across chunks', async () => {
  const whole = bytes('{"text":"ё"}');
  const cut = whole.indexOf(0xd1) + 1; // inside the two bytes of "ё"
  await expect(boundedResponseJson(chunkedResponse([whole.subarray(0, cut), whole.subarray(cut)]))).resolves.toEqual({ text: 'ё' });
});

it.each([
  ['an invalid UTF-8 byte', [bytes('{"a":"'), Uint8Array.of(0xff), bytes('"}')]],
  ['an array', [bytes('[1,2]')]],
  ['a plain value', [bytes('"text"')]],
  ['broken JSON', [bytes('{"a":')]],
])('refuses %s with "inline-server"', async (_name, pieces) => {
  await expect(boundedResponseJson(chunkedResponse(pieces))).rejects.toThrow('inline-server');
});

it('fails with "cancelled" when the signal aborts while reading', async () => {
  const controller = new AbortController();
  const stream = new ReadableStream<Uint8Array>({
    start(c) {
      c.enqueue(bytes('{"a":'));
    }, // never closes
  });
  const reading = boundedResponseJson(new Response(stream), controller.signal);
  setTimeout(() => controller.abort(), 5);
  await expect(reading).rejects.toThrow('cancelled');
});
