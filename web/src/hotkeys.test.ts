import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './bridge';
import {
  checkHotkey,
  currentHotkeyLabel,
  hotkeyConflictText,
  loadHotkey,
  loadHotkeyConflict,
  loadSystemHotkeyConflicts,
  optionConflictTexts,
  reservedShortcutMessage,
  saveHotkey,
} from './hotkeys';
import { MemoryStorage, useMemoryStorage } from './service/test-support';

const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15';
const OPTIONS: Array<[string, string]> = [
  ['ctrl_alt_space', 'Ctrl+Alt+Space'],
  ['alt_period', 'Alt+.'],
  ['ctrl_shift_space', 'Ctrl+Shift+Space'],
  ['ctrl_alt_j', 'Ctrl+Alt+J'],
  ['ctrl_alt_k', 'Ctrl+Alt+K'],
];

let storage: MemoryStorage;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;
let sent: Array<[string, Record<string, unknown>]>;
beforeEach(() => {
  storage = useMemoryStorage();
  answers = {};
  sent = [];
  setTransport({
    invoke: async (name: string, args: Record<string, unknown>) => {
      sent.push([name, args]);
      const answer = answers[name];
      if (!answer) throw 'command failed';
      return answer(args);
    },
  });
});
afterEach(() => {
  setTransport(null);
  vi.unstubAllGlobals();
});

describe('the hotkey commands', () => {
  it('caches the label the native side answers, and falls back to the default label', async () => {
    expect(currentHotkeyLabel()).toBe('Ctrl+Alt+Space');
    answers.get_hotkey = () => ({ id: 'alt_period', label: 'Alt+.', options: OPTIONS });
    expect(await loadHotkey()).toEqual({ id: 'alt_period', label: 'Alt+.', options: OPTIONS });
    expect(currentHotkeyLabel()).toBe('Alt+.');
    answers.set_hotkey = ({ id }) => (id === 'ctrl_alt_j' ? 'Ctrl+Alt+J' : Promise.reject('unknown'));
    expect(await saveHotkey('ctrl_alt_j')).toBe('Ctrl+Alt+J');
    expect(storage.getItem('hotkey_label')).toBe('Ctrl+Alt+J');
    await expect(saveHotkey('what')).rejects.toBe('unknown');
    expect(currentHotkeyLabel()).toBe('Ctrl+Alt+J'); // a refusal changes nothing
    expect(sent).toContainEqual(['set_hotkey', { id: 'ctrl_alt_j' }]);
  });

  it('answers null or an empty map when the native side fails, but lets a failed check reject', async () => {
    storage.setItem('hotkey_label', 'Ctrl+Alt+K');
    expect(await loadHotkey()).toBeNull();
    expect(currentHotkeyLabel()).toBe('Ctrl+Alt+K');
    expect(await loadHotkeyConflict()).toBeNull();
    expect(await loadSystemHotkeyConflicts()).toEqual(new Map());
    await expect(checkHotkey('ctrl_alt_k')).rejects.toBe('command failed');

    answers.system_hotkey_conflicts = () => [['alt_period', 'системой Windows или редактированием текста']];
    expect(await loadSystemHotkeyConflicts()).toEqual(
      new Map([['alt_period', 'системой Windows или редактированием текста']]),
    );
  });

  it('shows the default label in the macOS form there', () => {
    vi.stubGlobal('navigator', { userAgent: MAC });
    expect(currentHotkeyLabel()).toBe('⌃⌥ Space');
  });
});

describe('the conflict texts', () => {
  it.each([
    ['другим приложением', 'Alt+. занято другим приложением'],
    [null, 'Alt+. занято другим приложением'],
    ['', 'Alt+. занято '],
    ['самим Dirirazerod', 'Alt+. занято самим Dirirazerod'],
    ['системное сочетание macOS', 'Alt+. занято системой'],
    ['системой Windows или редактированием текста', 'Alt+. занято системой: системой Windows или редактированием текста'],
  ])('names who holds a shortcut (%s)', (by, text) => {
    expect(hotkeyConflictText('Alt+.', by)).toBe(text);
  });

  it('lists the taken options in their order, leaving out the one asked about', () => {
    const taken = new Map([
      ['ctrl_alt_k', 'другим приложением'],
      ['alt_period', 'системой Windows или редактированием текста'],
      ['ctrl_alt_space', 'другим приложением'],
    ]);
    expect(optionConflictTexts(OPTIONS, taken, 'ctrl_alt_space')).toEqual([
      ['alt_period', 'Alt+. занято системой: системой Windows или редактированием текста'],
      ['ctrl_alt_k', 'Ctrl+Alt+K занято другим приложением'],
    ]);
  });

  it.each([
    ['super+Space', 'Это сочетание занято системой, выберите другое.'],
    ['control+Space', 'Это сочетание занято системой, выберите другое.'],
    ['control+alt+KeyS', 'Ctrl+Alt+S уже переключает сценарий переписки, выберите другое.'],
    ['control+alt+KeyT', 'Ctrl+Alt+T уже включает и выключает Vuvodidizo, выберите другое.'],
    ['control+alt+KeyX', 'Ctrl+Alt+X уже выключает подсказки в текущем приложении, выберите другое.'],
    ['control+alt+KeyJ', null],
    ['control+alt+shift+KeyT', null],
    ['Control+Space', null],
    ['toString', null],
  ])('refuses a recorded %s by its exact description', (description, text) => {
    expect(reservedShortcutMessage(description)).toBe(text);
  });

  it('names the program\'s own shortcuts in the macOS form there', () => {
    vi.stubGlobal('navigator', { userAgent: MAC });
    expect(reservedShortcutMessage('control+alt+KeyT')).toBe('⌃⌥T уже включает и выключает Vuvodidizo, выберите другое.');
  });
});
