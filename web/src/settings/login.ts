// The settings window's side of signing in: the listener that completes a sign-in when the
// program's link hands over a token, the reason the last attempt failed (shared by the listener
// and the account block), and the starts of an e-mail or provider sign-in.

import { listen, type Unlisten } from '../bridge';
import { invokeCommand } from '../commands';
import { firePageEvent } from '../personal/events';
import { completeLogin, signOut, startOAuthLogin, type LoginOutcome } from '../service/signin';
import { KEYS, PAGE_EVENTS, removeKey } from '../service/storage';

export type LoginFailure = Exclude<LoginOutcome, 'accepted'>;

export const LOGIN_FAILURE_TEXTS: Record<LoginFailure, string> = {
  expired: 'ссылка устарела или вход начат не в этом окне.',
  rejected: 'сервер не подтвердил эту ссылку.',
  offline: 'не удалось связаться с сервером, проверьте интернет.',
  server: 'сервер временно не ответил, попробуйте позже.',
};

const PROVIDER_NAMES: Record<string, string> = { yandex: 'Яндекс ID', vk: 'VK ID', sber: 'Сбер ID', email: 'почта' };

export function providerName(id: string): string {
  return Object.hasOwn(PROVIDER_NAMES, id) ? PROVIDER_NAMES[id] : id;
}

let failure: LoginFailure | null = null;
let attempts = 0;

export function loginFailure(): LoginFailure | null {
  return failure;
}

export function clearLoginFailure(): void {
  failure = null;
}

/** Takes a waiting token and completes it; of overlapping attempts only the newest reports. */
export async function attemptLogin(): Promise<void> {
  let token: string | null;
  try {
    token = await invokeCommand('take_auth_token');
  } catch {
    return;
  }
  if (token === null) return;
  const attempt = ++attempts;
  const outcome = await completeLogin(token);
  if (attempt !== attempts) return;
  failure = outcome === 'accepted' ? null : outcome;
  firePageEvent(outcome === 'accepted' ? PAGE_EVENTS.accountChanged : PAGE_EVENTS.loginFailed);
}

/** Completes every sign-in the program's link hands over; also one that arrived before the page. */
export function listenForLogin(): Unlisten {
  const unlisten = listen('auth-token-ready', () => void attemptLogin());
  void attemptLogin();
  return unlisten;
}

/** Starts a provider's sign-in in the system browser; answers false when it could not be opened. */
export async function openProviderLogin(providerId: string): Promise<boolean> {
  try {
    await invokeCommand('open_url', { url: startOAuthLogin(providerId) });
    return true;
  } catch {
    return false;
  }
}

/** Drops the account, its token and a sign-in under way: they belong to the previous server. */
export function forgetAccountForNewServer(): void {
  signOut();
  removeKey(KEYS.pendingLogin);
  try {
    sessionStorage.removeItem(KEYS.pendingLogin);
  } catch {
    // no session storage: nothing kept there
  }
}
