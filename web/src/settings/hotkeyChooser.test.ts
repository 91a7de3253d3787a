import { describe, expect, it } from 'vitest';
import { conflictEvent, conflictLine, readRecordedKey, withCheck, type RecordedKey } from './hotkeyChooser';

const press = (over: Partial<RecordedKey>): RecordedKey => ({
  key: 'j', code: 'KeyJ', ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, repeat: false, isComposing: false,
  ...over,
});

describe('recording a shortcut', () => {
  it.each<[string, Partial<RecordedKey>, unknown]>([
    ['Ctrl+Alt+J', { ctrlKey: true, altKey: true }, { kind: 'choose', id: 'custom:control+alt+KeyJ|Ctrl+Alt+J', label: 'Ctrl+Alt+J' }],
    ['all four held, in order', { ctrlKey: true, altKey: true, shiftKey: true, metaKey: true, code: 'Digit7' },
      { kind: 'choose', id: 'custom:control+alt+shift+super+Digit7|Ctrl+Alt+Shift+Win+7', label: 'Ctrl+Alt+Shift+Win+7' }],
    ['F13 without a code', { altKey: true, shiftKey: true, key: 'F13', code: '' },
      { kind: 'choose', id: 'custom:alt+shift+F13|Alt+Shift+F13', label: 'Alt+Shift+F13' }],
    ['Enter and Tab by sign', { ctrlKey: true, code: 'Enter', key: 'Enter' },
      { kind: 'choose', id: 'custom:control+Enter|Ctrl+↩', label: 'Ctrl+↩' }],
    ['a code kept as is', { altKey: true, code: 'ArrowUp', key: 'ArrowUp' },
      { kind: 'choose', id: 'custom:alt+ArrowUp|Alt+ArrowUp', label: 'Alt+ArrowUp' }],
    ['Ctrl+Alt+S, the program\'s own', { ctrlKey: true, altKey: true, code: 'KeyS' },
      { kind: 'error', text: 'Это сочетание занято системой, выберите другое.' }],
    ['Win+L', { metaKey: true, code: 'KeyL' }, { kind: 'error', text: 'Это сочетание занято системой, выберите другое.' }],
    ['Ctrl+Shift+Esc', { ctrlKey: true, shiftKey: true, code: 'Escape', key: 'Esc' },
      { kind: 'error', text: 'Это сочетание занято системой, выберите другое.' }],
    ['Shift alone with a key', { shiftKey: true }, { kind: 'error', text: 'Нажмите Ctrl, Alt или Win вместе с клавишей.' }],
    ['an unknown key', { ctrlKey: true, code: 'Unidentified', key: 'Unidentified' },
      { kind: 'error', text: 'Не удалось определить клавишу. Нажмите сочетание ещё раз.' }],
    ['F25 without a code', { ctrlKey: true, code: '', key: 'F25' },
      { kind: 'error', text: 'Не удалось определить клавишу. Нажмите сочетание ещё раз.' }],
    ['Esc', { key: 'Escape', code: 'Escape' }, { kind: 'cancel' }],
    ['a modifier alone', { ctrlKey: true, key: 'Control', code: 'ControlLeft' }, { kind: 'ignore' }],
    ['an auto-repeat', { ctrlKey: true, altKey: true, repeat: true }, { kind: 'ignore' }],
    ['text composition', { ctrlKey: true, isComposing: true }, { kind: 'ignore' }],
  ])('%s', (_name, over, step) => {
    expect(readRecordedKey(press(over))).toEqual(step);
  });
});

describe('taken choices', () => {
  const check = (id: string, free: boolean | null, by: string | null) => ({ id, label: id, free, by, suggestion: null });

  it('adds a taken check, removes any other', () => {
    let taken = new Map([['alt+Space', 'системой']]);
    taken = withCheck(taken, check('a', false, 'другим приложением'));
    taken = withCheck(taken, check('alt+Space', null, null));
    expect([...taken]).toEqual([['a', 'другим приложением']]);
  });

  it.each([
    ['другим приложением', 'Alt+Q занято другим приложением.', 'app'],
    ['самим Vuvodidizo', 'Alt+Q занято самим Vuvodidizo.', 'system'],
    ['', 'Alt+Q занято другим приложением.', 'system'],
    ['PowerToys', 'Alt+Q занято системой: PowerToys.', 'system'],
  ])('says who holds it: %s', (by, line, kind) => {
    const c = { id: 'alt+KeyQ', label: 'Alt+Q', free: false, by, suggestion: ['alt+Period', 'Alt+.'] as [string, string] };
    expect(conflictLine(c)).toBe(line);
    expect(conflictEvent(c)).toEqual({ hotkey: 'alt+KeyQ', by: kind, suggested: 'alt+Period' });
  });
});
