import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { customToneClashText, loadCustomTones } from '../personal/profile';
import { useMemoryStorage } from '../service/test-support';
import { OwnTonesStore, ScenariosStore } from './answersStore';

beforeEach(() => useMemoryStorage());
afterEach(() => vi.unstubAllGlobals());

it('opens the kinds once for each new request of the shell, not over an open editor', () => {
  const store = new ScenariosStore();
  expect(store.requestNew(0)).toBe(false);
  expect(store.requestNew(1)).toBe(true);
  expect(store.getState().choosingKind).toBe(true);
  expect(store.requestNew(2)).toBe(false);
  store.chooseKind('colleagues');
  expect(store.requestNew(3)).toBe(false);
  expect(store.getState()).toMatchObject({ choosingKind: false, draft: { stored: false } });
  store.close();
  expect(store.requestNew(3)).toBe(false);
  expect(store.requestNew(4)).toBe(true);
});

it('refuses an own tone whose name another has, and changes one in place, its own name kept', () => {
  const store = new OwnTonesStore();
  store.openNew();
  store.changeForm({ name: 'Перенести встречу', prompt: 'Извиниться и предложить время' });
  store.submit();
  store.openNew();
  store.changeForm({ name: 'Отказ', prompt: 'Вежливо отказать' });
  store.submit();
  store.edit(1);
  store.changeForm({ name: ' перенести встречу ' });
  store.submit();
  expect(store.getState().error).toBe(customToneClashText('перенести встречу'));
  expect(store.getState().form).not.toBeNull();
  store.changeForm({ name: 'Отказ', prompt: 'Отказать коротко' });
  store.submit();
  expect(loadCustomTones()).toEqual([
    { name: 'Перенести встречу', prompt: 'Извиниться и предложить время' }, { name: 'Отказ', prompt: 'Отказать коротко' },
  ]);
  expect(store.getState()).toMatchObject({ form: null, error: '' });
});
