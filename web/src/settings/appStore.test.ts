import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import type { ChatSession } from '../commands';
import { KEYS } from '../service/storage';
import { useMemoryStorage, type MemoryStorage } from '../service/test-support';
import { AppStore, PLACEMENT_FAILED } from './appStore';

const settle = () => new Promise((r) => setTimeout(r, 0));

let storage: MemoryStorage;
let store: AppStore;
let refuse: boolean;
beforeEach(() => {
  storage = useMemoryStorage();
  refuse = false;
  setTransport({
    async invoke(name) {
      if (name === 'get_placement') return 'menu';
      if (name === 'set_placement' && refuse) throw new Error('refused');
      if (name === 'chat_sessions') return [{ id: 's1', source: 'Codex', title: 'Отчёт', updated: 0 }];
      return null;
    },
  });
  store = new AppStore();
  store.start();
});
afterEach(() => {
  store.stop();
  setTransport(null);
  vi.unstubAllGlobals();
});

it('moves the icon when the native side agrees, and keeps it with a message when it refuses', async () => {
  store.setPlacement('dock');
  expect(store.getState().placementBusy).toBe(true);
  await settle();
  expect(store.getState()).toMatchObject({ placement: 'dock', placementBusy: false, placementError: '' });
  refuse = true;
  store.setPlacement('menu');
  await settle();
  expect(store.getState()).toMatchObject({ placement: 'dock', placementBusy: false, placementError: PLACEMENT_FAILED });
});

it('pins a chosen conversation for good and closes the list; unpinning forgets it', async () => {
  store.loadSessions();
  await settle();
  const [session] = store.getState().sessions as ChatSession[];
  store.pin(session);
  expect(store.getState()).toMatchObject({ pinned: { id: 's1', source: 'Codex', title: 'Отчёт' }, sessions: 'closed' });
  expect(JSON.parse(storage.getItem(KEYS.pinnedSession)!)).toEqual({ id: 's1', source: 'Codex', title: 'Отчёт' });
  store.unpin();
  expect(storage.getItem(KEYS.pinnedSession)).toBeNull();
});

it('keeps a refused service address in the field with the reason, and applies a good one', () => {
  store.setServerField('ftp://example.test');
  store.submitServer();
  expect(store.getState()).toMatchObject({ server: '', serverField: 'ftp://example.test', serverStatus: { error: true } });
  store.setServerField('https://api.example.test');
  store.submitServer();
  expect(store.getState()).toMatchObject({ server: 'https://api.example.test', serverStatus: { text: 'Адрес применён.', error: false } });
  expect(storage.getItem(KEYS.apiBase)).toBe('https://api.example.test');
});
