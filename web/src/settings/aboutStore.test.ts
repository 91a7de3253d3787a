import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { loadStyleSamples, saveStyleSamples } from '../personal/style';
import { useMemoryStorage } from '../service/test-support';
import { AboutStore } from './aboutStore';

let store: AboutStore;
beforeEach(() => {
  useMemoryStorage();
  store = new AboutStore();
  store.start();
});
afterEach(() => {
  store.stop();
  vi.unstubAllGlobals();
});

it('keeps the samples field as typed, blank lines included, until another window changes the samples', () => {
  store.setSamples('Привет!\n\n');
  expect(store.getState().samples).toBe('Привет!\n\n');
  expect(loadStyleSamples()).toEqual(['Привет!']);
  saveStyleSamples(['Добрый день']);
  window.dispatchEvent(new StorageEvent('storage', { key: 'style_samples' }));
  expect(store.getState().samples).toBe('Добрый день');
});
