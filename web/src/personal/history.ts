// The history of summons: what was asked, which variants came and which one the user took.
// Newest first. When local storage is full the list is halved rather than lost: a refused write
// leaves the stored list as it was.

import { KEYS, isPlainObject, readJsonArray, readText, removeKey, writeJson, writeText } from '../service/storage';

export interface HistoryEntry {
  id: string;
  at: number;
  app: string;
  mode: string;
  context: string;
  /** The tone's shown name, or the custom tone's name. */
  tone: string;
  draft?: string;
  variants: string[];
  /** The index of the chosen variant; OWN_TEXT when the user sent their own text. */
  picked?: number;
  pickedText?: string;
}

export const HISTORY_LIMIT = 300;
export const HISTORY_FALLBACK_LIMIT = 150;
export const OWN_TEXT = 3;

export function historyOn(): boolean {
  return readText(KEYS.historyOn) !== '0';
}

export function setHistoryOn(on: boolean): void {
  writeText(KEYS.historyOn, on ? '1' : '0');
}

export function loadHistory(): HistoryEntry[] {
  const stored = readJsonArray(KEYS.history) ?? [];
  return stored.filter(
    (entry): entry is HistoryEntry => isPlainObject(entry) && typeof entry.id === 'string' && Array.isArray(entry.variants),
  );
}

function storeHistory(list: HistoryEntry[]): boolean {
  return writeJson(KEYS.history, list.slice(0, HISTORY_LIMIT)) || writeJson(KEYS.history, list.slice(0, HISTORY_FALLBACK_LIMIT));
}

/** Records a summon; answers its id, or null when history is off or nothing was offered. */
export function addHistory(entry: Omit<HistoryEntry, 'id' | 'at'>): string | null {
  if (!historyOn() || !Array.isArray(entry.variants) || entry.variants.length === 0) return null;
  const id = crypto.randomUUID();
  storeHistory([{ ...entry, id, at: Date.now() }, ...loadHistory()]);
  return id;
}

export function markPicked(id: string | null | undefined, index: number, text: string): void {
  if (!id) return;
  const list = loadHistory();
  const entry = list.find((e) => e.id === id);
  if (!entry) return;
  entry.picked = index;
  entry.pickedText = text;
  storeHistory(list);
}

export function deleteHistoryEntry(id: string): void {
  storeHistory(loadHistory().filter((e) => e.id !== id));
}

export function clearHistory(): void {
  removeKey(KEYS.history);
}
