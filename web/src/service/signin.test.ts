import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { completeLogin, oauthStartUrl, startPendingLogin } from './signin';
import { MemoryStorage, jsonResponse, useMemoryStorage } from './test-support';

let storage: MemoryStorage;
beforeEach(() => {
  storage = useMemoryStorage();
});
afterEach(() => vi.unstubAllGlobals());

const NONCE = '0f8fad5b-d9cb-469f-a165-70867728950e';
const me = (body: Record<string, unknown>, status = 200) =>
  vi.fn(async (_url: unknown, _init?: RequestInit) => jsonResponse(status, body));

describe('completeLogin', () => {
  it.each([
    ['a nonce that is not 36 characters', { nonce: 'abc', expires: Date.now() + 60_000 }],
    ['a nonce with other characters', { nonce: NONCE.replace('0', 'z'), expires: Date.now() + 60_000 }],
    ['an expiry that is not a number', { nonce: NONCE, expires: String(Date.now() + 60_000) }],
    ['an expired sign-in', { nonce: NONCE, expires: Date.now() - 1 }],
  ])('answers "expired" without asking the service for %s', async (_name, pending) => {
    storage.setItem('pending_login', JSON.stringify(pending));
    const fetch = me({ client_nonce: NONCE, provider: 'email' });
    vi.stubGlobal('fetch', fetch);
    await expect(completeLogin('tok')).resolves.toBe('expired');
    expect(fetch).not.toHaveBeenCalled();
  });

  it('accepts a confirmed token: stores token and account, drops the pending sign-in', async () => {
    const { nonce } = startPendingLogin();
    const fetch = me({ client_nonce: nonce, provider: 'yandex' });
    vi.stubGlobal('fetch', fetch);
    await expect(completeLogin('signed-in')).resolves.toBe('accepted');
    expect(new Headers(fetch.mock.calls[0][1]?.headers).get('Authorization')).toBe('Bearer signed-in');
    expect(storage.getItem('token')).toBe('signed-in');
    expect(JSON.parse(storage.getItem('account')!)).toEqual({ provider: 'yandex', email: null });
    expect(storage.getItem('pending_login')).toBeNull();
  });

  type Row = [name: string, fetch: (nonce: string) => unknown, outcome: string];
  it.each<Row>([
    ['another nonce', () => me({ client_nonce: NONCE, provider: 'email' }), 'rejected'],
    ['an unknown provider', (n: string) => me({ client_nonce: n, provider: 'github' }), 'rejected'],
    ['a 404', (n: string) => me({ client_nonce: n, provider: 'email' }, 404), 'rejected'],
    ['a 503', (n: string) => me({ client_nonce: n, provider: 'email' }, 503), 'server'],
    ['a network failure', () => vi.fn(async () => Promise.reject(new TypeError('fetch failed'))), 'offline'],
    ['a new sign-in started meanwhile', (n: string) => vi.fn(async () => {
      startPendingLogin();
      return jsonResponse(200, { client_nonce: n, provider: 'email' });
    }), 'expired'],
    ...(['a 503', 'a 404', 'a network failure', 'an unreadable answer'] as const).map((name) => [
      `a new sign-in started meanwhile, then ${name}`,
      () => vi.fn(async () => {
        startPendingLogin();
        if (name === 'a network failure') throw new TypeError('fetch failed');
        if (name === 'an unreadable answer') return new Response('{', { status: 200 });
        return jsonResponse(name === 'a 503' ? 503 : 404, {});
      }),
      'expired',
    ] as Row),
  ])('answers for %s and keeps the stored account', async (_name, fetch, outcome) => {
    storage.setItem('account', '{"provider":"vk","email":"a@b.c"}');
    const { nonce } = startPendingLogin();
    vi.stubGlobal('fetch', fetch(nonce));
    await expect(completeLogin('new')).resolves.toBe(outcome);
    expect(storage.getItem('account')).toBe('{"provider":"vk","email":"a@b.c"}');
    expect(storage.getItem('token')).toBeNull();
  });
});

it.each([
  ['email', 'accepted'], ['yandex', 'accepted'], ['vk', 'accepted'], ['sber', 'accepted'],
  ['device', 'rejected'], ['Email', 'rejected'], ['github', 'rejected'], ['', 'rejected'],
])('takes a sign-in through provider "%s": %s', async (provider, outcome) => {
  const { nonce } = startPendingLogin();
  vi.stubGlobal('fetch', me({ client_nonce: nonce, provider }));
  await expect(completeLogin('tok')).resolves.toBe(outcome);
});

it('encodes the provider id and the nonce where they enter the address', () => {
  expect(oauthStartUrl('a/b?c', 'x&y')).toMatch(/\/v1\/auth\/oauth\/a%2Fb%3Fc\/start\?client_nonce=x%26y$/);
});
