// The summon hotkey as the pages see it: the native hotkey commands, the label cached in local
// storage for pages that only show it, and the Russian texts for shortcuts that are taken.

import { invokeCommand, type HotkeyCheck, type HotkeyInfo, type HotkeyOption } from './commands';
import { usesMacForms } from './platform';
import { KEYS, readText, writeText } from './service/storage';

/** The label of the summon hotkey as last answered by the native side, or the default one. */
export function currentHotkeyLabel(): string {
  return readText(KEYS.hotkeyLabel) ?? (usesMacForms() ? '⌃⌥ Space' : 'Ctrl+Alt+Space');
}

/** The hotkey in use and the five choices; null when the native side cannot answer. */
export async function loadHotkey(): Promise<HotkeyInfo | null> {
  try {
    const info = await invokeCommand('get_hotkey');
    writeText(KEYS.hotkeyLabel, info.label);
    return info;
  } catch {
    return null;
  }
}

/** Makes `id` the summon hotkey and answers its label; a refusal rejects with the native text. */
export async function saveHotkey(id: string): Promise<string> {
  const label = await invokeCommand('set_hotkey', { id });
  writeText(KEYS.hotkeyLabel, label);
  return label;
}

/** Whether `id` is free, who holds it otherwise and a free choice to offer instead. */
export function checkHotkey(id: string): Promise<HotkeyCheck> {
  return invokeCommand('check_hotkey', { id });
}

/** The choices the system keeps, as id → who keeps it; empty when the native side cannot answer. */
export async function loadSystemHotkeyConflicts(): Promise<Map<string, string>> {
  try {
    return new Map(await invokeCommand('system_hotkey_conflicts'));
  } catch {
    return new Map();
  }
}

/** The conflict the program found for its summon hotkey, or null. */
export async function loadHotkeyConflict(): Promise<HotkeyCheck | null> {
  try {
    return await invokeCommand('hotkey_conflict');
  } catch {
    return null;
  }
}

/** "Alt+. занято другим приложением", "… занято системой: …" */
export function hotkeyConflictText(label: string, by: string | null): string {
  if (by === null || by === '' || by.startsWith('другим') || by.startsWith('самим')) {
    return `${label} занято ${by ?? 'другим приложением'}`;
  }
  if (by === 'системное сочетание macOS') return `${label} занято системой`;
  return `${label} занято системой: ${by}`;
}

/** For each option other than `skip` that `taken` names, in order: [id, the sentence saying so]. */
export function optionConflictTexts(
  options: readonly HotkeyOption[],
  taken: ReadonlyMap<string, string>,
  skip: string,
): Array<[id: string, text: string]> {
  const texts: Array<[string, string]> = [];
  for (const [id, label] of options) {
    const by = taken.get(id);
    if (id !== skip && by !== undefined) texts.push([id, hotkeyConflictText(label, by)]);
  }
  return texts;
}

const SYSTEM_TAKEN = new Set([
  'super+Space', 'super+Tab', 'super+KeyQ', 'super+KeyW', 'super+KeyC', 'super+KeyV', 'super+KeyX', 'super+KeyZ',
  'super+KeyA', 'control+Space',
]);

const OWN_SHORTCUTS: Record<string, [key: string, does: string]> = {
  'control+alt+KeyS': ['S', 'переключает сценарий переписки'],
  'control+alt+KeyT': ['T', 'включает и выключает Vuvodidizo'],
  'control+alt+KeyX': ['X', 'выключает подсказки в текущем приложении'],
};

/** The refusal for a recorded shortcut ("control+alt+KeyT" …) that is never offered, or null. */
export function reservedShortcutMessage(description: string): string | null {
  if (SYSTEM_TAKEN.has(description)) return 'Это сочетание занято системой, выберите другое.';
  const own = Object.hasOwn(OWN_SHORTCUTS, description) ? OWN_SHORTCUTS[description] : undefined;
  if (!own) return null;
  const [key, does] = own;
  const shortcut = usesMacForms() ? `⌃⌥${key}` : `Ctrl+Alt+${key}`;
  return `${shortcut} уже ${does}, выберите другое.`;
}
