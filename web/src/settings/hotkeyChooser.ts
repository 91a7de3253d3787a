// The rules of the hotkey chooser: how a key press is read while recording a shortcut, which
// shortcuts are refused, and how the map of taken choices follows the checks the native side sends.

import type { HotkeyCheck } from '../commands';
import { hotkeyConflictText } from '../hotkeys';

export const RESERVED_SHORTCUT_TEXT = 'Это сочетание занято системой, выберите другое.';
export const NEEDS_MODIFIER_TEXT = 'Нажмите Ctrl, Alt или Win вместе с клавишей.';
export const UNKNOWN_KEY_TEXT = 'Не удалось определить клавишу. Нажмите сочетание ещё раз.';
export const RECORDING_TEXT = 'Нажмите нужные клавиши вместе, например Ctrl+Alt+J. Esc - отмена.';
export const SET_FAILED_TEXT = 'Не удалось установить сочетание. Попробуйте другое.';

// The program's own shortcuts and those the system or every editor keeps.
const RESERVED = new Set([
  'control+Space', 'control+alt+KeyS', 'control+alt+KeyT', 'control+alt+KeyX',
  'alt+Space', 'alt+Tab', 'alt+F4', 'control+Escape', 'control+shift+Escape', 'control+alt+Delete',
  'control+KeyC', 'control+KeyV', 'control+KeyX', 'control+KeyZ', 'control+KeyY', 'control+KeyA',
  'control+KeyS', 'control+KeyW', 'control+Tab',
  'super+KeyL', 'super+KeyD', 'super+KeyE', 'super+KeyR', 'super+Space', 'super+Tab', 'super+KeyQ',
  'super+KeyW', 'super+KeyC', 'super+KeyV', 'super+KeyX', 'super+KeyZ', 'super+KeyA',
]);

const LONE_KEYS = new Set(['Control', 'Alt', 'AltGraph', 'Shift', 'Meta', 'OS', 'CapsLock', 'Fn', 'FnLock', 'Process']);

const KEY_NAMES: Record<string, string> = {
  Space: 'Space', Period: '.', Comma: ',', Slash: '/', Backslash: '\\', Semicolon: ';', Quote: "'",
  BracketLeft: '[', BracketRight: ']', Minus: '-', Equal: '=', Backquote: '`', Enter: '↩', Tab: '⇥',
};

export interface RecordedKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  repeat: boolean;
  isComposing: boolean;
}

export type RecordStep =
  | { kind: 'ignore' }
  | { kind: 'cancel' }
  | { kind: 'error'; text: string }
  | { kind: 'choose'; id: string; label: string };

export function keyDisplayName(code: string): string {
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit\d$/.test(code)) return code.slice(5);
  return Object.hasOwn(KEY_NAMES, code) ? KEY_NAMES[code] : code;
}

/** What one key press means while a shortcut is being recorded. */
export function readRecordedKey(press: RecordedKey): RecordStep {
  if (press.isComposing || press.repeat || LONE_KEYS.has(press.key)) return { kind: 'ignore' };
  if (press.key === 'Escape') return { kind: 'cancel' };
  if (!press.ctrlKey && !press.altKey && !press.metaKey) return { kind: 'error', text: NEEDS_MODIFIER_TEXT };
  let code = press.code;
  if ((!code || code === 'Unidentified') && /^F([1-9]|1\d|2[0-4])$/.test(press.key)) code = press.key;
  if (!code || code === 'Unidentified') return { kind: 'error', text: UNKNOWN_KEY_TEXT };
  const held: Array<[boolean, string, string]> = [
    [press.ctrlKey, 'control', 'Ctrl'],
    [press.altKey, 'alt', 'Alt'],
    [press.shiftKey, 'shift', 'Shift'],
    [press.metaKey, 'super', 'Win'],
  ];
  const on = held.filter(([down]) => down);
  const shortcut = [...on.map(([, name]) => name), code].join('+');
  if (RESERVED.has(shortcut)) return { kind: 'error', text: RESERVED_SHORTCUT_TEXT };
  const label = [...on.map(([, , shown]) => shown), keyDisplayName(code)].join('+');
  return { kind: 'choose', id: `custom:${shortcut}|${label}`, label };
}

export function isRecordedId(id: string): boolean {
  return id.startsWith('custom:');
}

/** The label part of a recorded id ("custom:control+alt+KeyJ|Ctrl+Alt+J" → "Ctrl+Alt+J"). */
export function recordedLabel(id: string): string {
  const bar = id.indexOf('|');
  return bar < 0 ? id : id.slice(bar + 1);
}

/** The taken map after a check: a taken choice is added with its occupant, any other removed. */
export function withCheck(taken: ReadonlyMap<string, string>, check: HotkeyCheck | null): Map<string, string> {
  const next = new Map(taken);
  if (!check) return next;
  if (check.free === false) next.set(check.id, check.by ?? '');
  else next.delete(check.id);
  return next;
}

/** The conflict line: "… занято …." then the offered way out. */
export function conflictLine(check: HotkeyCheck): string {
  return takenText(check.label, check.by) + '.';
}

/** The analytics record of a refused choice. */
export function conflictEvent(check: HotkeyCheck): { hotkey: string; by: 'app' | 'system'; suggested: string } {
  return {
    hotkey: check.id,
    by: (check.by ?? '').startsWith('другим') ? 'app' : 'system',
    suggested: check.suggestion ? check.suggestion[0] : '',
  };
}

/** "Ctrl+Alt+J занято …" for a choice in the taken map (an empty occupant is another application). */
export function takenText(label: string, by: string | null | undefined): string {
  return hotkeyConflictText(label, by || null);
}

/** Under the full chooser: the taken choices other than the conflict shown, one line each. */
export function optionTexts(
  options: ReadonlyArray<readonly [string, string]>,
  taken: ReadonlyMap<string, string>,
  skip: string,
): Array<[id: string, text: string]> {
  return options.filter(([id]) => id !== skip && taken.has(id)).map(([id, label]) => [id, takenText(label, taken.get(id))]);
}
