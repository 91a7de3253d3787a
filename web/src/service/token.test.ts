import { createHash } from 'node:crypto';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { getToken } from './token';
import { MemoryStorage, jsonResponse, useMemoryStorage } from './test-support';

let storage: MemoryStorage;
beforeEach(() => {
  storage = useMemoryStorage();
});
afterEach(() => vi.unstubAllGlobals());

it('sends the device hash and version, and the first token stored wins a race between two pages', async () => {
  const bodies: Array<Record<string, string>> = [];
  const answers: Array<(r: Response) => void> = [];
  vi.stubGlobal('fetch', (_url: string, init: RequestInit) => {
    bodies.push(JSON.parse(String(init.body)));
    return new Promise<Response>((resolve) => answers.push(resolve));
  });
  const first = getToken();
  const second = getToken();
  await vi.waitFor(() => expect(answers).toHaveLength(2));
  answers[1](jsonResponse(200, { access_token: 'tok-second' })); // the later request finishes first
  await vi.waitFor(() => expect(storage.getItem('token')).toBe('tok-second'));
  answers[0](jsonResponse(200, { access_token: 'tok-first' }));
  await expect(Promise.all([first, second])).resolves.toEqual(['tok-second', 'tok-second']);
  expect(storage.getItem('token')).toBe('tok-second');

  const deviceId = storage.getItem('device_id')!;
  expect(deviceId).toMatch(/^[0-9a-f-]{36}$/);
  const hash = createHash('sha256').update('vuru:' + deviceId, 'utf8').digest('hex');
  expect(bodies).toEqual([
    { device_id_hash: hash, app_version: 'desktop-0.3.65' },
    { device_id_hash: hash, app_version: 'desktop-0.3.65' },
  ]);
});

it.each([
  ['an empty access token', () => jsonResponse(200, { access_token: '' }), 'auth response'],
  ['a refusal', () => jsonResponse(503, { detail: 'busy' }), 'auth 503'],
])('fails on %s and stores nothing', async (_name, answer, message) => {
  vi.stubGlobal('fetch', async () => answer());
  await expect(getToken(new AbortController().signal)).rejects.toThrow(message);
  expect(storage.getItem('token')).toBeNull();
});

it('answers a stored token without a request, and "cancelled" once aborted', async () => {
  const fetch = vi.fn();
  vi.stubGlobal('fetch', fetch);
  storage.setItem('token', 'kept');
  await expect(getToken()).resolves.toBe('kept');
  const aborted = new AbortController();
  aborted.abort();
  await expect(getToken(aborted.signal)).rejects.toThrow('cancelled');
  expect(fetch).not.toHaveBeenCalled();
});
