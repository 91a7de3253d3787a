import { afterEach, expect, it } from 'vitest';
import { setTransport } from '../bridge';
import { NEEDS_MODIFIER_TEXT, type RecordedKey } from './hotkeyChooser';
import { HotkeyStore } from './hotkeyStore';

const INFO = { id: 'control+alt+Space', label: 'Ctrl+Alt+Space', options: [['control+alt+Space', 'Ctrl+Alt+Space']] };
const press = (over: Partial<RecordedKey>): RecordedKey => ({
  key: 'j', code: 'KeyJ', ctrlKey: true, altKey: true, shiftKey: false, metaKey: false, repeat: false, isComposing: false, ...over,
});
const settle = () => new Promise((r) => setTimeout(r, 0));

let store: HotkeyStore;
afterEach(() => {
  store.stop();
  setTransport(null);
});

it('sets a recorded shortcut only once it is free, and tells the new label', async () => {
  let free = false;
  const asked: string[] = [];
  setTransport({
    async invoke(name, args) {
      asked.push(name);
      if (name === 'get_hotkey') return INFO;
      if (name === 'system_hotkey_conflicts') return [];
      if (name === 'check_hotkey') return { id: args.id, label: 'Ctrl+Alt+J', free, by: free ? null : 'другим приложением', suggestion: null };
      if (name === 'set_hotkey') return 'Ctrl+Alt+J';
      return null;
    },
  });
  store = new HotkeyStore();
  const told: string[] = [];
  store.onChanged = (label) => told.push(label);
  store.start();
  await settle();

  store.toggleRecording();
  store.recordKey(press({}));
  await settle();
  expect(store.getState()).toMatchObject({ recording: false, checking: null, conflict: { free: false } });
  expect(asked).not.toContain('set_hotkey');

  free = true;
  store.toggleRecording();
  store.recordKey(press({}));
  await settle();
  expect(store.getState()).toMatchObject({ conflict: null, info: { id: 'custom:control+alt+KeyJ|Ctrl+Alt+J', label: 'Ctrl+Alt+J' } });
  expect(told).toEqual(['Ctrl+Alt+J']);
});

it('keeps recording after a refused press with its reason, and Esc ends it', () => {
  setTransport({ invoke: async () => null });
  store = new HotkeyStore();
  store.toggleRecording();
  store.recordKey(press({ ctrlKey: false, altKey: false }));
  expect(store.getState()).toMatchObject({ recording: true, error: NEEDS_MODIFIER_TEXT });
  store.recordKey(press({ ctrlKey: false, altKey: false, key: 'Escape', code: 'Escape' }));
  expect(store.getState()).toMatchObject({ recording: false, error: '' });
});
