// The developer's service address override: checking what was typed and applying it. A token
// belongs to the server that issued it, so a change of the effective address signs the user out.

import { firePageEvent } from '../personal/events';
import { DEFAULT_API } from '../service/endpoints';
import { apiBase, apiOverride } from '../service/routes';
import { KEYS, PAGE_EVENTS, readText, removeKey, writeText } from '../service/storage';
import { forgetAccountForNewServer } from './login';

export type AddressCheck = { ok: true; value: string } | { ok: false; error: string };

const LOCAL_HOSTS = [
  /^localhost$/i,
  /\.localhost$/i,
  /^[^.]+\.local$/i,
  /^127\.\d+\.\d+\.\d+$/,
  /^\[::1\]$/,
  /^10\.\d+\.\d+\.\d+$/,
  /^192\.168\.\d+\.\d+$/,
  /^172\.(1[6-9]|2\d|3[01])\.\d+\.\d+$/,
];

export function isLocalHost(hostname: string): boolean {
  return LOCAL_HOSTS.some((form) => form.test(hostname));
}

/** The value to store for a typed address: empty means the default one. */
export function checkApiAddress(text: string, defaultApi: string = DEFAULT_API): AddressCheck {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return { ok: false, error: 'Нужен полный адрес, например ' + defaultApi };
  }
  if (url.protocol === 'http:' && !isLocalHost(url.hostname)) {
    return {
      ok: false,
      error: 'Для внешнего сервера нужен https://. Адрес с http:// подходит только для этого компьютера и локальной сети.',
    };
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') {
    return { ok: false, error: 'Адрес должен начинаться с https://' };
  }
  // URL drops an empty "?" or "#", so look at the typed text as well.
  if (url.username || url.password || url.search || url.hash || /[?#]/.test(text)) {
    return { ok: false, error: 'Уберите из адреса логин, пароль и всё после ? или #.' };
  }
  const value = url.origin + url.pathname.replace(/\/+$/, '');
  return { ok: true, value: value === defaultApi ? '' : value };
}

/** Stores the checked value (empty: back to the default) and answers the status line to show. */
export function applyApiAddress(value: string): string {
  const hadAccount = readText(KEYS.account) !== null;
  const before = apiBase();
  if (value) writeText(KEYS.apiBase, value);
  else removeKey(KEYS.apiBase);
  const changed = apiBase() !== before;
  if (changed) {
    forgetAccountForNewServer();
    firePageEvent(PAGE_EVENTS.accountChanged);
    firePageEvent(PAGE_EVENTS.apiBaseChanged);
  }
  const status = value ? 'Адрес применён.' : 'Вернули адрес по умолчанию.';
  return changed && hadAccount ? status + ' Войдите заново: вход на прежнем сервере сюда не переносится.' : status;
}

export function storedApiAddress(): string {
  return apiOverride();
}
