import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { PAGE_EVENTS } from '../service/storage';
import { useMemoryStorage } from '../service/test-support';
import { AccountStore } from './accountStore';

const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
const settle = () => new Promise((r) => setTimeout(r, 0));

let store: AccountStore;
let providerAnswers: Array<(response: Response) => void>;
let emailsSent: number;
beforeEach(() => {
  useMemoryStorage();
  providerAnswers = [];
  emailsSent = 0;
  vi.stubGlobal('fetch', (input: string | URL | Request) => {
    const url = String(input instanceof Request ? input.url : input);
    if (url.endsWith('/v1/auth/providers')) return new Promise<Response>((r) => providerAnswers.push(r));
    if (url.endsWith('/v1/auth/email/start')) {
      emailsSent++;
      return Promise.resolve(new Response(null, { status: 200 }));
    }
    return Promise.reject(new Error('unexpected ' + url));
  });
  store = new AccountStore();
  store.start();
});
afterEach(() => {
  store.stop();
  vi.unstubAllGlobals();
});

it('shows the providers of the newest service address when an older answer comes last', async () => {
  window.dispatchEvent(new Event(PAGE_EVENTS.apiBaseChanged));
  await settle();
  expect(providerAnswers).toHaveLength(2);
  providerAnswers[1](json({ providers: [{ id: 'email' }] }));
  await settle();
  providerAnswers[0](json({ providers: [{ id: 'yandex' }] }));
  await settle();
  expect(store.getState().providers.map((p) => p.id)).toEqual(['email']);
});

it('sends a sign-in link only to an address with "@", once at a time', async () => {
  store.setEmail('me.example.test');
  store.sendEmail();
  expect(store.getState().emailState).toBe('idle');
  store.setEmail(' me@example.test ');
  store.sendEmail();
  store.sendEmail();
  expect(store.getState().emailState).toBe('sending');
  await vi.waitFor(() => expect(store.getState().emailState).toBe('sent'));
  expect(emailsSent).toBe(1);
});
