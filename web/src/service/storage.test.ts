import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { currentSessionId, storedEvents, track } from './analytics';
import { completeLogin } from './signin';
import { invalidatesInlineCaches, readJson, writeText } from './storage';
import { MemoryStorage, forbidNetwork, useMemoryStorage } from './test-support';

let storage: MemoryStorage;
beforeEach(() => {
  storage = useMemoryStorage();
  forbidNetwork();
});
afterEach(() => vi.unstubAllGlobals());

it('reads malformed JSON as missing, in the readers and in the features built on them', async () => {
  for (const key of ['session', 'pending_login', 'events_queue', 'account']) storage.setItem(key, '{not json');
  expect(readJson('session')).toBeNull();
  expect(currentSessionId()).toMatch(/^[0-9a-f-]{36}$/); // a new session instead of a crash
  await expect(completeLogin('tok')).resolves.toBe('expired');
});

it('survives a storage that refuses writes', () => {
  storage.refuseWrites = true;
  expect(writeText('token', 'x')).toBe(false);
  expect(() => track('popup_opened', { n: 1 })).not.toThrow();
  expect(storedEvents()).toEqual([]);
});

it.each([
  ['style_manual', '{}', true],
  ['writing_scenarios_v1', '[]', true],
  ['dictionary', '[]', true],
  ['dictionary_x', '[]', false],
  ['memory_revision', 'manual:1', true],
  ['memory_revision', 'learned:1', false],
  ['memory_facts', '[]', false],
  ['token', 'x', false],
  [null, null, true],
])('a change of %s (%s) drops the inline caches: %s', (key, value, expected) => {
  expect(invalidatesInlineCaches(key, value)).toBe(expected);
});
