import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import { KEYS } from '../service/storage';
import { useMemoryStorage, type MemoryStorage } from '../service/test-support';
import { DefaultToneStore, TONE_SAVE_FAILED } from './defaultToneStore';

const settle = () => new Promise((r) => setTimeout(r, 0));

let storage: MemoryStorage;
let store: DefaultToneStore;
beforeEach(() => {
  storage = useMemoryStorage();
});
afterEach(() => {
  store.stop();
  setTransport(null);
  vi.unstubAllGlobals();
});

it('keeps a default tone only once the native side took it, and says so when it refused', async () => {
  storage.setItem(KEYS.defaultTone, 'short');
  setTransport({
    async invoke(name, args) {
      if (name === 'get_default_tone') return 'short';
      if (name === 'set_default_tone' && args.tone === 'warm') throw new Error('refused');
      return null;
    },
  });
  store = new DefaultToneStore();
  store.start();
  await settle();
  store.choose('warm');
  await settle();
  expect(store.getState()).toEqual({ tone: 'short', error: TONE_SAVE_FAILED });
  expect(storage.getItem(KEYS.defaultTone)).toBe('short');
  store.choose('friendly');
  await settle();
  expect(store.getState()).toEqual({ tone: 'friendly', error: '' });
  expect(storage.getItem(KEYS.defaultTone)).toBe('friendly');
});
