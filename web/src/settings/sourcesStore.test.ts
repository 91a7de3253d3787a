import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { memoryOn } from '../personal/memory';
import { useMemoryStorage } from '../service/test-support';
import { COPIED_NOTE_MS, MemoryImportStore, MemoryStore, TelegramStore, usableCandidates } from './sourcesStore';

const settle = () => new Promise((r) => setTimeout(r, 0));
const EXPORT = JSON.stringify({
  name: 'Анна',
  messages: [
    { type: 'message', from: 'Анна', from_id: 'user1', text: 'Когда созвон?', date_unixtime: '1700000000' },
    { type: 'message', from: 'Я', from_id: 'user2', text: 'Давай в пять', date_unixtime: '1700000060' },
  ],
});

const stores: Array<{ stop(): void }> = [];
function started<T extends { start(): void; stop(): void }>(store: T): T {
  store.start();
  stores.push(store);
  return store;
}
beforeEach(() => useMemoryStorage());
afterEach(() => {
  for (const store of stores.splice(0)) store.stop();
  vi.unstubAllGlobals();
});

it('shows the memory switch as set at once', () => {
  const store = started(new MemoryStore());
  expect(store.getState().on).toBe(true);
  store.setOn(false);
  expect(store.getState().on).toBe(false);
  expect(memoryOn()).toBe(false);
});

it('says why an export cannot be read, and stores a read one once the author is chosen', async () => {
  const store = started(new TelegramStore());
  store.take('chat.html', Promise.resolve('<!DOCTYPE html><html>'));
  await settle();
  expect(store.getState()).toMatchObject({ reading: false, parsed: null, error: expect.stringContaining('HTML') });

  store.take('result.json', Promise.resolve(EXPORT));
  expect(store.getState()).toMatchObject({ reading: true, error: '', fileName: 'result.json' });
  await settle();
  expect(store.getState().parsed).toHaveLength(2);
  store.setAuthor('user2');
  store.apply();
  expect(store.getState()).toMatchObject({ parsed: null, fileName: '', stored: { name: 'Я' } });
});

it('says the request was copied for a moment, and keeps only ticked facts long enough to mean something', async () => {
  let run: (() => void) | null = null;
  const store = started(new MemoryImportStore({
    clipboard: { writeText: async () => undefined },
    timers: { set: (callback, ms) => (expect(ms).toBe(COPIED_NOTE_MS), (run = callback)), clear: () => (run = null) },
  }));
  store.copyPrompt();
  await settle();
  expect(store.getState().copied).toBe(true);
  run!();
  expect(store.getState().copied).toBe(false);

  const state = { ...store.getState(), candidates: [{ text: 'Работаю в CRM', ticked: true }, { text: ' да ', ticked: true }, { text: 'Живу в Казани', ticked: false }] };
  expect(usableCandidates(state).map((c) => c.text)).toEqual(['Работаю в CRM']);
});
