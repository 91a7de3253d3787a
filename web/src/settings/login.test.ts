import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import { startPendingLogin } from '../service/signin';
import { jsonResponse, useMemoryStorage } from '../service/test-support';
import { attemptLogin, loginFailure } from './login';

const events: string[] = [];
const record = (e: Event) => events.push(e.type);
beforeEach(() => {
  useMemoryStorage();
  events.length = 0;
  window.addEventListener('account-changed', record);
  window.addEventListener('login-failed', record);
});
afterEach(() => {
  window.removeEventListener('account-changed', record);
  window.removeEventListener('login-failed', record);
  setTransport(null);
  vi.unstubAllGlobals();
});

function handOver(tokens: Array<string | null>) {
  setTransport({ invoke: async (name) => (name === 'take_auth_token' ? tokens.shift() ?? null : null) });
}

it('fails a token that arrives with no sign-in started as "expired"', async () => {
  handOver(['tok']);
  vi.stubGlobal('fetch', vi.fn());
  await attemptLogin();
  expect(loginFailure()).toBe('expired');
  expect(events).toEqual(['login-failed']);
});

it('reports only the newest of two overlapping attempts', async () => {
  const { nonce } = startPendingLogin();
  handOver(['first', 'second']);
  let releaseFirst!: () => void;
  vi.stubGlobal('fetch', vi.fn(async (_url: unknown, init?: RequestInit) => {
    const bearer = new Headers(init?.headers).get('Authorization');
    if (bearer === 'Bearer first') await new Promise<void>((resolve) => (releaseFirst = resolve));
    return jsonResponse(200, bearer === 'Bearer second' ? { client_nonce: nonce, provider: 'vk' } : { client_nonce: 'x', provider: 'vk' });
  }));
  const first = attemptLogin();
  await vi.waitFor(() => expect(releaseFirst).toBeTypeOf('function'));
  await attemptLogin();
  releaseFirst();
  await first;
  expect(events).toEqual(['account-changed']);
  expect(loginFailure()).toBeNull();
});

it('does nothing when no token waits', async () => {
  handOver([null]);
  await attemptLogin();
  expect(events).toEqual([]);
});
