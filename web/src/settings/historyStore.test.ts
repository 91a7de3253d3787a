import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { addHistory, historyOn, loadHistory } from '../personal/history';
import { useMemoryStorage } from '../service/test-support';
import { COPIED_MS, HistoryStore, NOT_COPIED_MS } from './historyStore';

// Timers run by hand: `advance` fires those due within the given milliseconds.
function fakeTimers() {
  let now = 0;
  const due = new Map<number, { at: number; run: () => void }>();
  let next = 0;
  return {
    timers: { set: (run: () => void, ms: number) => (due.set(++next, { at: now + ms, run }), next), clear: (id: unknown) => due.delete(id as number) },
    advance(ms: number) {
      now += ms;
      for (const [id, timer] of [...due]) {
        if (timer.at > now) continue;
        due.delete(id);
        timer.run();
      }
    },
  };
}

let store: HistoryStore;
beforeEach(() => useMemoryStorage());
afterEach(() => {
  store.stop();
  vi.unstubAllGlobals();
});

it('shows how a copy went on its button for a while from the last press, longer when it failed', async () => {
  const fake = fakeTimers();
  let refuse = false;
  store = new HistoryStore({ timers: fake.timers, clipboard: { writeText: async () => { if (refuse) throw new Error('denied'); } } });
  store.start();
  await store.copyText('a:0', 'В августе');
  expect(store.getState().copy).toEqual({ key: 'a:0', ok: true });
  fake.advance(COPIED_MS - 1);
  await store.copyText('a:0', 'В августе');
  fake.advance(1);
  expect(store.getState().copy).toEqual({ key: 'a:0', ok: true });
  fake.advance(COPIED_MS - 1);
  expect(store.getState().copy).toBeNull();

  refuse = true;
  await store.copyText('a:1', 'Пока не знаю');
  fake.advance(COPIED_MS);
  expect(store.getState().copy).toEqual({ key: 'a:1', ok: false });
  refuse = false;
  await store.copyText('a:0', 'В августе');
  fake.advance(NOT_COPIED_MS);
  expect(store.getState().copy).toBeNull();
});

it('clears the history only on the second press, and switching recording off is stored', () => {
  addHistory({ context: 'Когда отпуск?', variants: ['В августе'], app: 'Telegram', tone: 'Уверенно', mode: 'reply' } as never);
  store = new HistoryStore();
  store.start();
  expect(store.getState().entries).toHaveLength(1);
  store.clear();
  expect(store.getState()).toMatchObject({ confirmClear: true, entries: [expect.anything()] });
  store.clear();
  expect(store.getState()).toMatchObject({ confirmClear: false, entries: [] });
  expect(loadHistory()).toEqual([]);
  store.setRecording(false);
  expect(historyOn()).toBe(false);
});
