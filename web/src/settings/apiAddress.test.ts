import { beforeEach, expect, it } from 'vitest';
import { DEFAULT_API } from '../service/endpoints';
import { MemoryStorage, useMemoryStorage } from '../service/test-support';
import { applyApiAddress, checkApiAddress } from './apiAddress';

let storage: MemoryStorage;
beforeEach(() => {
  storage = useMemoryStorage();
});

const HTTPS_ONLY = 'Для внешнего сервера нужен https://. Адрес с http:// подходит только для этого компьютера и локальной сети.';
const NO_EXTRAS = 'Уберите из адреса логин, пароль и всё после ? или #.';

it.each([
  ['http://192.168.1.20:8080/api/', { ok: true, value: 'http://192.168.1.20:8080/api' }],
  ['  https://example.com//  ', { ok: true, value: 'https://example.com' }],
  ['http://localhost:8787', { ok: true, value: 'http://localhost:8787' }],
  ['http://dev.localhost', { ok: true, value: 'http://dev.localhost' }],
  ['http://box.local/', { ok: true, value: 'http://box.local' }],
  ['http://127.0.0.2', { ok: true, value: 'http://127.0.0.2' }],
  ['http://[::1]:9000', { ok: true, value: 'http://[::1]:9000' }],
  ['http://10.1.2.3', { ok: true, value: 'http://10.1.2.3' }],
  ['http://172.31.0.1', { ok: true, value: 'http://172.31.0.1' }],
  ['http://172.32.0.1', { ok: false, error: HTTPS_ONLY }],
  ['http://a.b.local', { ok: false, error: HTTPS_ONLY }],
  ['http://example.com', { ok: false, error: HTTPS_ONLY }],
  ['ftp://example.com', { ok: false, error: 'Адрес должен начинаться с https://' }],
  ['example.com', { ok: false, error: 'Нужен полный адрес, например ' + DEFAULT_API }],
  ['https://example.com/?x=1', { ok: false, error: NO_EXTRAS }],
  ['https://example.com/#top', { ok: false, error: NO_EXTRAS }],
  ['https://example.com/?', { ok: false, error: NO_EXTRAS }],
  ['https://user:pw@example.com', { ok: false, error: NO_EXTRAS }],
  [DEFAULT_API + '/', { ok: true, value: '' }],
])('checks %s', (typed, expected) => {
  expect(checkApiAddress(typed)).toEqual(expected);
});

it('signs out and announces the change when the effective address moves', () => {
  storage.setItem('token', 't');
  storage.setItem('account', '{"provider":"vk","email":null}');
  storage.setItem('pending_login', '{}');
  const seen: string[] = [];
  for (const name of ['account-changed', 'api-base-changed']) window.addEventListener(name, () => seen.push(name));
  expect(applyApiAddress('https://other.example')).toBe(
    'Адрес применён. Войдите заново: вход на прежнем сервере сюда не переносится.',
  );
  expect(storage.getItem('api_base')).toBe('https://other.example');
  expect([storage.getItem('token'), storage.getItem('account'), storage.getItem('pending_login')]).toEqual([null, null, null]);
  expect(seen).toEqual(['account-changed', 'api-base-changed']);

  expect(applyApiAddress('')).toBe('Вернули адрес по умолчанию.');
  expect(storage.getItem('api_base')).toBeNull();
});

it('keeps the account when the address stays the effective one', () => {
  storage.setItem('api_base', 'https://same.example');
  storage.setItem('token', 't');
  storage.setItem('account', '{"provider":"vk","email":null}');
  expect(applyApiAddress('https://same.example')).toBe('Адрес применён.');
  expect(storage.getItem('token')).toBe('t');
  expect(storage.getItem('account')).not.toBeNull();
});
