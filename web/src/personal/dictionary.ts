// The dictionary: how the user spells names and words. It learns from the user's corrections of
// inserted inline suggestions (the words they replaced, the name-like words they added), takes
// entries typed by hand, tells the service the right spellings, and fixes the service's text.

import { track } from '../service/analytics';
import { KEYS, PAGE_EVENTS, cutText, isPlainObject, readJsonArray, writeJson } from '../service/storage';
import { finiteOr, firePageEvent } from './events';
import { learnStyleFromText } from './style';

export interface DictionaryEntry {
  /** The spelling to replace; absent for an entry that only shows the right spelling. */
  from?: string;
  to: string;
  source: 'manual' | 'learned';
  count: number;
  at: number;
}

export const DICTIONARY_LIMIT = 200;
export const DICTIONARY_INPUT_LIMIT = 80;
export const CORRECTED_SAMPLES = 5;
export const HINT_PREFIX = 'Имена и слова пишу так: ';

// ── Words ───────────────────────────────────────────────────────────────────────────────────

/** The word without leading and trailing characters that are neither letters nor digits. */
export function edgeTrim(word: string): string {
  return word.replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, '');
}

export function wordKey(word: string): string {
  return edgeTrim(word).toLowerCase().replace(/ё/g, 'е');
}

export function editDistance(a: string, b: string): number {
  const x = [...a];
  const y = [...b];
  let row = Array.from({ length: y.length + 1 }, (_, j) => j);
  for (let i = 1; i <= x.length; i++) {
    const next = [i];
    for (let j = 1; j <= y.length; j++) {
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (x[i - 1] === y[j - 1] ? 0 : 1));
    }
    row = next;
  }
  return row[y.length];
}

/** Whether replacing a by b fixes a spelling rather than choosing another word. */
export function isSpellingFix(a: string, b: string): boolean {
  const from = edgeTrim(a);
  const to = edgeTrim(b);
  if (from === '' || to === '' || from === to || [...to].length < 2) return false;
  if (from.toLowerCase() === to.toLowerCase()) return true;
  const longer = Math.max([...from].length, [...to].length);
  return editDistance(from.toLowerCase(), to.toLowerCase()) / longer <= 0.34;
}

/** Whether a word looks like a name, a product or an abbreviation the user spells deliberately. */
export function isNameLike(word: string, startsSentence: boolean): boolean {
  const w = edgeTrim(word);
  if ([...w].length < 2 || /^\p{N}+$/u.test(w)) return false;
  if (/\p{Ll}\p{Lu}/u.test(w)) return true; // iPhone, МойСклад
  if (/\p{L}/u.test(w) && /\p{N}/u.test(w)) return true; // B2B, 1С
  if (w === w.toUpperCase() && /\p{Lu}/u.test(w)) return true; // ООО, API
  return !startsSentence && /^\p{Lu}\p{Ll}+$/u.test(w);
}

export interface Alignment {
  replaced: Array<[from: string, to: string]>;
  inserted: Array<{ word: string; startsSentence: boolean }>;
}

/** Pairs the words of the inserted text with those of the final text. */
export function alignWords(original: string, final: string): Alignment {
  const o = original.split(/\s+/).filter(Boolean);
  const f = final.split(/\s+/).filter(Boolean);
  const ok = o.map(wordKey);
  const fk = f.map(wordKey);
  const matches = (i: number, j: number) => ok[i] !== '' && ok[i] === fk[j];
  // lcs[i][j]: the longest common subsequence of o[i..] and f[j..].
  const lcs = Array.from({ length: o.length + 1 }, () => new Array<number>(f.length + 1).fill(0));
  for (let i = o.length - 1; i >= 0; i--) {
    for (let j = f.length - 1; j >= 0; j--) {
      lcs[i][j] = matches(i, j) ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }

  const out: Alignment = { replaced: [], inserted: [] };
  let pendingO: string[] = [];
  let pendingF: number[] = [];
  const flush = () => {
    if (pendingO.length === pendingF.length) {
      pendingO.forEach((word, k) => out.replaced.push([word, f[pendingF[k]]]));
    } else {
      for (const at of pendingF) out.inserted.push({ word: f[at], startsSentence: at === 0 || /[.!?]$/.test(f[at - 1]) });
    }
    pendingO = [];
    pendingF = [];
  };
  let i = 0;
  let j = 0;
  while (i < o.length || j < f.length) {
    if (i < o.length && j < f.length && matches(i, j)) {
      if (edgeTrim(o[i]) !== edgeTrim(f[j])) out.replaced.push([o[i], f[j]]);
      flush();
      i++;
      j++;
    } else if (j < f.length && (i >= o.length || lcs[i][j + 1] >= lcs[i + 1][j])) {
      pendingF.push(j++);
    } else {
      pendingO.push(o[i++]);
    }
  }
  flush();
  return out;
}

// ── Store ───────────────────────────────────────────────────────────────────────────────────

export function loadDictionary(): DictionaryEntry[] {
  const entries: DictionaryEntry[] = [];
  for (const value of readJsonArray(KEYS.dictionary) ?? []) {
    if (!isPlainObject(value) || typeof value.to !== 'string' || value.to === '') continue;
    const entry: DictionaryEntry = {
      to: value.to,
      source: value.source === 'manual' ? 'manual' : 'learned',
      count: finiteOr(value.count, 1),
      at: finiteOr(value.at, 0),
    };
    if (typeof value.from === 'string' && value.from !== '') entry.from = value.from;
    entries.push(entry);
  }
  return entries;
}

/** Manual entries first in their order, then learned ones by count and recency. */
function ordered(list: DictionaryEntry[]): DictionaryEntry[] {
  const manual = list.filter((e) => e.source === 'manual');
  const learned = list.filter((e) => e.source !== 'manual').sort((a, b) => b.count - a.count || b.at - a.at);
  return [...manual, ...learned].slice(0, DICTIONARY_LIMIT);
}

export function saveDictionary(list: DictionaryEntry[]): void {
  writeJson(KEYS.dictionary, ordered(list));
  firePageEvent(PAGE_EVENTS.dictionaryChanged);
  firePageEvent(PAGE_EVENTS.personalizationChanged);
}

function fromKey(from: string | undefined): string | null {
  return from === undefined ? null : wordKey(from);
}

/** Learns one spelling; answers true when it became a new entry rather than a confirmation. */
function learnEntry(list: DictionaryEntry[], from: string | undefined, to: string, now: number): boolean {
  const toKey = wordKey(to);
  const same = list.find((e) => wordKey(e.to) === toKey && fromKey(e.from) === fromKey(from));
  if (same) {
    same.count += 1;
    same.at = now;
    same.to = to;
    return false;
  }
  if (from !== undefined) {
    // The user went back on an earlier fix: the two would undo each other.
    const reverse = list.findIndex((e) => e.source === 'learned' && fromKey(e.from) === toKey && wordKey(e.to) === wordKey(from));
    if (reverse >= 0) list.splice(reverse, 1);
  }
  list.push(from === undefined ? { to, source: 'learned', count: 1, at: now } : { from, to, source: 'learned', count: 1, at: now });
  return true;
}

function rememberCorrectedText(text: string): void {
  const sample = cutText(text, 300);
  const stored = readJsonArray(KEYS.styleCorrectedSamples);
  const older = (stored ?? []).filter((s): s is string => typeof s === 'string' && s !== sample);
  writeJson(KEYS.styleCorrectedSamples, [sample, ...older].slice(0, CORRECTED_SAMPLES));
}

/** Learns from the user's edit of an inserted suggestion: the inserted and the final text. */
export function learnFromCorrection(inserted: string, final: string): void {
  const original = inserted.trim();
  const corrected = final.trim();
  if (original === '' || corrected === '' || original === corrected) return;
  if (original.startsWith(corrected) || corrected.length < 3) return; // only a cut tail

  learnStyleFromText(corrected);
  rememberCorrectedText(corrected);

  const list = loadDictionary();
  const now = Date.now();
  let added = 0;
  const { replaced, inserted: insertedWords } = alignWords(original, corrected);
  for (const [a, b] of replaced) {
    if (isSpellingFix(a, b)) added += learnEntry(list, edgeTrim(a), edgeTrim(b), now) ? 1 : 0;
    else if (isNameLike(b, false)) added += learnEntry(list, undefined, edgeTrim(b), now) ? 1 : 0;
  }
  for (const { word, startsSentence } of insertedWords) {
    if (isNameLike(word, startsSentence)) added += learnEntry(list, undefined, edgeTrim(word), now) ? 1 : 0;
  }
  saveDictionary(list);
  track('dictionary_learned', { added, total: Math.min(list.length, DICTIONARY_LIMIT) });
}

/** Adds "from → to" or a single right spelling typed by the user; false when nothing usable. */
export function addManualEntry(line: string): boolean {
  const parts = line.split(/\s*(?:→|->)\s*/u);
  const to = edgeTrim(parts.length >= 2 ? parts[1] : parts[0]);
  const from = parts.length >= 2 ? edgeTrim(parts[0]) : '';
  if (to === '') return false;
  const list = loadDictionary().filter((e) => !(wordKey(e.to) === wordKey(to) && wordKey(e.from ?? '') === wordKey(from)));
  list.push(from === '' ? { to, source: 'manual', count: 1, at: Date.now() } : { from, to, source: 'manual', count: 1, at: Date.now() });
  saveDictionary(list);
  return true;
}

export function deleteEntry(at: number, to: string): void {
  saveDictionary(loadDictionary().filter((e) => !(e.at === at && e.to === to)));
}

// ── Use ─────────────────────────────────────────────────────────────────────────────────────

// Learned text goes into a pattern: every metacharacter is escaped so that "c++" or "a.b"
// matches only itself.
function escapePattern(text: string): string {
  return text.replace(/[\\^$.*+?()[\]{}|/]/g, '\\$&');
}

/** The service's text with the user's spellings: whole words only, any letter case. */
export function applyDictionary(text: string): string {
  let out = text;
  for (const entry of loadDictionary()) {
    if (!entry.from) continue;
    const pattern = new RegExp(`(?<![\\p{L}\\p{N}])${escapePattern(entry.from)}(?![\\p{L}\\p{N}])`, 'giu');
    out = out.replace(pattern, (found) => {
      const capital = /^\p{Lu}/u.test(found) && /^\p{Ll}/u.test(entry.to);
      if (!capital) return entry.to;
      const [first, ...rest] = entry.to;
      return first.toUpperCase() + rest.join('');
    });
  }
  return out;
}

/** The memory line that tells the service the right spellings, or null without entries. */
export function dictionaryHint(): string | null {
  const spellings: string[] = [];
  for (const entry of [...loadDictionary()].sort((a, b) => b.count - a.count)) {
    if (!spellings.includes(entry.to)) spellings.push(entry.to);
    if (spellings.length === 15) break;
  }
  return spellings.length === 0 ? null : cutText(HINT_PREFIX + spellings.join(', '), 300);
}

export function correctedSamples(): string[] {
  return (readJsonArray(KEYS.styleCorrectedSamples) ?? []).filter((s): s is string => typeof s === 'string');
}
