// What the sign-in block sends and stores. A sign-in is started here with a fresh nonce kept for
// 15 minutes; the token that comes back through the program's link is accepted only when the
// service confirms that it belongs to that nonce.

import { boundedResponseJson } from './bounded';
import { apiFetch } from './fetch';
import { apiBase } from './routes';
import { KEYS, isPlainObject, readJsonObject, removeKey, writeJson, writeText } from './storage';

export const PENDING_LOGIN_MS = 900_000;
export const ACCEPTED_PROVIDERS = ['email', 'yandex', 'vk', 'sber'] as const;

export interface Provider {
  id: string;
  title?: string;
  [field: string]: unknown;
}

export interface PendingLogin {
  nonce: string;
  expires: number;
}

export interface Account {
  provider: string;
  email: string | null;
}

export type LoginOutcome = 'accepted' | 'expired' | 'offline' | 'server' | 'rejected';

const NONCE_FORM = /^[0-9a-fA-F-]{36}$/;

/** The stored pending sign-in when it is well formed; expiry is the caller's test. */
export function readPendingLogin(): PendingLogin | null {
  const value = readJsonObject(KEYS.pendingLogin);
  if (!value || typeof value.nonce !== 'string' || !NONCE_FORM.test(value.nonce)) return null;
  if (typeof value.expires !== 'number' || !Number.isFinite(value.expires)) return null;
  return { nonce: value.nonce, expires: value.expires };
}

function livePendingLogin(): PendingLogin | null {
  const pending = readPendingLogin();
  return pending && pending.expires > Date.now() ? pending : null;
}

/** Starts a sign-in: a new nonce replaces any earlier one, so older links complete as "expired". */
export function startPendingLogin(): PendingLogin {
  const pending = { nonce: crypto.randomUUID(), expires: Date.now() + PENDING_LOGIN_MS };
  writeJson(KEYS.pendingLogin, pending);
  return pending;
}

export async function fetchProviders(signal?: AbortSignal): Promise<Provider[]> {
  try {
    const response = await apiFetch('/v1/auth/providers', { signal });
    if (!response.ok) {
      void response.body?.cancel().catch(() => undefined);
      return [];
    }
    const answer = await boundedResponseJson(response, signal);
    if (!Array.isArray(answer.providers)) return [];
    return answer.providers.filter(
      (entry): entry is Provider => isPlainObject(entry) && typeof entry.id === 'string' && entry.id !== '',
    );
  } catch {
    return [];
  }
}

/** Asks for a sign-in letter; answers whether the service took the request. */
export async function startEmailLogin(email: string, signal?: AbortSignal): Promise<boolean> {
  const { nonce } = startPendingLogin();
  try {
    const response = await apiFetch('/v1/auth/email/start', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email, client_nonce: nonce }),
      signal,
    });
    void response.body?.cancel().catch(() => undefined);
    return response.ok;
  } catch {
    return false;
  }
}

/** The address to open in the system browser (native command `open_url`) for a provider. */
export function oauthStartUrl(providerId: string, nonce: string): string {
  return `${apiBase()}/v1/auth/oauth/${encodeURIComponent(providerId)}/start?client_nonce=${encodeURIComponent(nonce)}`;
}

/** Starts an OAuth sign-in and answers the address the caller opens with `open_url`. */
export function startOAuthLogin(providerId: string): string {
  return oauthStartUrl(providerId, startPendingLogin().nonce);
}

/**
 * Completes a sign-in with the token the program's link delivered. A sign-in that expired or was
 * replaced by a newer one while the call ran is "expired", whatever the service answered.
 */
export async function completeLogin(token: string, signal?: AbortSignal): Promise<LoginOutcome> {
  const pending = livePendingLogin();
  if (!pending) return 'expired';
  const superseded = (): boolean => livePendingLogin()?.nonce !== pending.nonce;
  let response: Response;
  try {
    response = await apiFetch('/v1/auth/me', { headers: { Authorization: 'Bearer ' + token }, signal });
  } catch {
    return superseded() ? 'expired' : 'offline';
  }
  if (!response.ok) {
    void response.body?.cancel().catch(() => undefined);
    if (superseded()) return 'expired';
    return response.status >= 500 ? 'server' : 'rejected';
  }
  let answer: Record<string, unknown>;
  try {
    answer = await boundedResponseJson(response, signal);
  } catch {
    return superseded() ? 'expired' : 'rejected';
  }
  if (superseded()) return 'expired';
  if (answer.client_nonce !== pending.nonce) return 'rejected';
  if (typeof answer.provider !== 'string' || !(ACCEPTED_PROVIDERS as readonly string[]).includes(answer.provider)) return 'rejected';
  removeKey(KEYS.pendingLogin);
  writeText(KEYS.token, token);
  writeJson(KEYS.account, { provider: answer.provider, email: typeof answer.email === 'string' ? answer.email : null });
  return 'accepted';
}

/** The signed-in account; a device token is not an account. */
export function signedInAccount(): Account | null {
  const value = readJsonObject(KEYS.account);
  if (!value || typeof value.provider !== 'string' || value.provider === 'device') return null;
  return { provider: value.provider, email: typeof value.email === 'string' ? value.email : null };
}

export function signOut(): void {
  removeKey(KEYS.token);
  removeKey(KEYS.account);
}
