import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { lastIncomingBlock, recognizeChatImage } from './vision';
import { jsonResponse, useMemoryStorage } from './test-support';

beforeEach(() => useMemoryStorage().setItem('token', 'tok'));
afterEach(() => vi.unstubAllGlobals());

it('keeps the last 12 recognised messages, drops blank ones and normalises the fields', async () => {
  const messages = Array.from({ length: 14 }, (_, i) => ({ role: i % 2 ? 'me' : 'bot', sender: 'S'.repeat(130), text: ` m${i} ` }));
  messages[13] = { role: 'me', sender: 7 as unknown as string, text: '   ' };
  const fetch = vi.fn(async () => jsonResponse(200, { messages }));
  vi.stubGlobal('fetch', fetch);
  const result = await recognizeChatImage('img', 'A'.repeat(50));
  const init = (fetch.mock.calls[0] as unknown[])[1] as RequestInit;
  expect(JSON.parse(String(init.body))).toEqual({ image: 'img', app: 'A'.repeat(40) });
  expect(result).toHaveLength(11);
  expect(result![1]).toEqual({ role: 'me', sender: 'S'.repeat(120), text: 'm3' });
  expect(result!.at(-1)).toEqual({ role: 'them', sender: 'S'.repeat(120), text: 'm12' });
});

it.each([
  ['a refusal', () => jsonResponse(401, {})],
  ['an answer that is not an object', () => jsonResponse(200, [1])],
])('answers null for %s', async (_name, answer) => {
  vi.stubGlobal('fetch', async () => answer());
  await expect(recognizeChatImage('img', 'app')).resolves.toBeNull();
});

it.each([
  [[], ''],
  [[{ role: 'me', text: 'a' }], ''],
  [[{ role: 'them', sender: 'A', text: '1' }, { role: 'them', sender: 'B', text: '2' }, { role: 'them', sender: 'B', text: '3' }, { role: 'me', text: '4' }], '2\n3'],
  [[{ role: 'them', text: '1' }, { role: 'me', text: '2' }, { role: 'them', text: '3' }], '3'],
])('lastIncomingBlock %#', (messages, expected) => {
  expect(lastIncomingBlock(messages)).toBe(expected);
});
