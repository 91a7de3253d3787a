// The bearer token: the stored one, or an anonymous device token. The device is known to the
// service only by a hash of a random id kept in local storage. Several windows may ask at once;
// the first token stored wins, so all of them end up using one token.

import { APP_VERSION } from '../version';
import { boundedResponseJson } from './bounded';
import { apiFetch } from './fetch';
import { assertServerUnchanged, configuredServer } from './routes';
import { KEYS, readText, writeText } from './storage';

export const DEVICE_APP_VERSION = `desktop-${APP_VERSION}`;

function hex(bytes: ArrayBuffer): string {
  return Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, '0')).join('');
}

export function deviceId(): string {
  const stored = readText(KEYS.deviceId);
  if (stored) return stored;
  const id = crypto.randomUUID();
  writeText(KEYS.deviceId, id);
  return id;
}

/** 64 lower-case hexadecimal characters: SHA-256 of "vuru:" + the device id, as UTF-8. */
export async function deviceIdHash(): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('vuru:' + deviceId()));
  return hex(digest);
}

export async function getToken(signal?: AbortSignal | null): Promise<string> {
  if (signal?.aborted) throw new Error('cancelled');
  const stored = readText(KEYS.token);
  if (stored) return stored;

  const server = configuredServer();
  const hash = await deviceIdHash();
  assertServerUnchanged(server);
  let response: Response;
  try {
    response = await apiFetch('/v1/auth/device', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ device_id_hash: hash, app_version: DEVICE_APP_VERSION }),
      signal: signal ?? undefined,
    });
  } catch (failure) {
    if (signal?.aborted) throw new Error('cancelled');
    throw failure;
  }
  if (!response.ok) {
    void response.body?.cancel().catch(() => undefined);
    throw new Error('auth ' + response.status);
  }
  const answer: unknown = signal ? await boundedResponseJson(response, signal) : await response.json();
  if (signal?.aborted) throw new Error('cancelled');
  const token = (answer as { access_token?: unknown } | null)?.access_token;
  if (typeof token !== 'string' || token === '') throw new Error('auth response');

  assertServerUnchanged(server);
  const winner = readText(KEYS.token);
  if (winner) return winner;
  writeText(KEYS.token, token);
  return token;
}
