// How the user writes. Three sources: style traits counted from the texts the user sends or
// picks (overridden by the quiz and by hand), style samples the user pastes, and the voice
// profile, a short description of the user's manner that the service writes from collected
// voice samples. Switching the memory off hides the profile and stops sampling and profiling.

import { currentSessionId, track } from '../service/analytics';
import { boundedResponseJson } from '../service/bounded';
import { apiFetch } from '../service/fetch';
import { redactText } from '../service/redact';
import {
  KEYS, PAGE_EVENTS, cutText, isPlainObject, readJsonArray, readJsonObject, readText, writeJson, writeText,
} from '../service/storage';
import { getToken } from '../service/token';
import { finiteOr, firePageEvent, numberFromText } from './events';
import { OWN_TEXT, loadHistory } from './history';
import { memoryOn } from './memory';
import { traitsForScenario, type WritingScenario } from './scenarios';

// ── Features and traits ─────────────────────────────────────────────────────────────────────

export interface StyleCounts {
  n: number;
  short: number;
  long: number;
  emoji: number;
  lower: number;
  period: number;
  brackets: number;
}

export type TextFeatures = Omit<Record<keyof StyleCounts, boolean>, 'n'>;

const FEATURES = ['short', 'long', 'emoji', 'lower', 'period', 'brackets'] as const;

export function textFeatures(text: string): TextFeatures {
  const trimmed = text.trim();
  const words = trimmed.split(/\s+/).filter(Boolean).length;
  const first = trimmed.match(/\p{L}/u)?.[0] ?? '';
  return {
    short: words <= 6,
    long: words >= 20,
    emoji: /\p{Extended_Pictographic}/u.test(trimmed),
    lower: /\p{Ll}/u.test(first) && first.toUpperCase() !== first,
    period: /[^.]\.$/u.test(trimmed),
    brackets: trimmed.endsWith(')') && !trimmed.includes('('),
  };
}

export interface Traits {
  length?: 'short' | 'medium' | 'long';
  address?: 'ty' | 'vy';
  emoji?: 'none' | 'some' | 'many';
  lowercase?: boolean;
  end_period?: boolean;
  brackets?: boolean;
  humor?: 'low' | 'high';
}

export type TraitKey = keyof Traits;

/** The traits, their values and the labels the settings window shows, in its order. */
export const TRAIT_LABELS: ReadonlyArray<{ key: TraitKey; label: string; values: ReadonlyArray<[string | boolean, string]> }> = [
  { key: 'length', label: 'Длина', values: [['short', 'Коротко'], ['medium', 'Средне'], ['long', 'Развёрнуто']] },
  { key: 'address', label: 'Обращение', values: [['ty', 'На ты'], ['vy', 'На вы']] },
  { key: 'emoji', label: 'Эмодзи', values: [['none', 'Без'], ['some', 'Иногда'], ['many', 'Часто']] },
  { key: 'lowercase', label: 'Начало', values: [[true, 'с маленькой'], [false, 'С заглавной']] },
  { key: 'end_period', label: 'Точка в конце', values: [[true, 'Ставлю'], [false, 'Не ставлю']] },
  { key: 'brackets', label: 'Скобочки', values: [[true, 'Да )))'], [false, 'Нет']] },
  { key: 'humor', label: 'Юмор', values: [['low', 'Редко'], ['high', 'Люблю']] },
];

/** Only the known traits with allowed values: the quiz and manual objects are stored data. */
function cleanTraits(value: Record<string, unknown> | null): Traits {
  const out: Record<string, unknown> = {};
  for (const { key, values } of TRAIT_LABELS) {
    if (value && values.some(([allowed]) => allowed === value[key])) out[key] = value[key];
  }
  return out as Traits;
}

function readCounts(key: string): StyleCounts {
  const stored = readJsonObject(key) ?? {};
  const counts = { n: finiteOr(stored.n, 0) } as StyleCounts;
  for (const feature of FEATURES) counts[feature] = finiteOr(stored[feature], 0);
  return counts;
}

function sumCounts(a: StyleCounts, b: StyleCounts): StyleCounts {
  const sum = { n: a.n + b.n } as StyleCounts;
  for (const feature of FEATURES) sum[feature] = a[feature] + b[feature];
  return sum;
}

export function styleCounts(): StyleCounts {
  return sumCounts(readCounts(KEYS.styleStats), readCounts(KEYS.styleImportStats));
}

export const MIN_COUNTED = 8;

export function learnedTraits(counts: StyleCounts = styleCounts()): Traits {
  if (counts.n < MIN_COUNTED) return {};
  const share = (feature: (typeof FEATURES)[number]) => counts[feature] / counts.n;
  const traits: Traits = {};
  if (share('short') > 0.6) traits.length = 'short';
  else if (share('long') > 0.4) traits.length = 'long';
  if (share('emoji') > 0.5) traits.emoji = 'many';
  else if (share('emoji') < 0.1) traits.emoji = 'none';
  if (share('lower') > 0.7) traits.lowercase = true;
  else if (share('lower') < 0.2) traits.lowercase = false;
  if (share('period') > 0.6) traits.end_period = true;
  else if (share('period') < 0.15) traits.end_period = false;
  if (share('brackets') > 0.3) traits.brackets = true;
  return traits;
}

/** Learned traits, overridden by the quiz's, overridden by the ones set by hand. */
export function effectiveTraits(): Traits {
  return { ...learnedTraits(), ...cleanTraits(readJsonObject(KEYS.styleQuiz)), ...cleanTraits(readJsonObject(KEYS.styleManual)) };
}

export function manualTraits(): Traits {
  return cleanTraits(readJsonObject(KEYS.styleManual));
}

/** Sets a trait by hand; no value returns it to the automatic one. */
export function setManualTrait(key: TraitKey, value?: Traits[TraitKey]): void {
  const manual: Record<string, unknown> = { ...manualTraits() };
  if (value === undefined) delete manual[key];
  else manual[key] = value;
  writeJson(KEYS.styleManual, manual);
  track('style_changed', { trait: key, value: value === undefined ? 'auto' : String(value), source: 'manual' });
}

/** Counts a text the user sent or chose, and reports the traits this changed. */
export function learnStyleFromText(text: string): void {
  const before = learnedTraits();
  const stats = readCounts(KEYS.styleStats);
  const features = textFeatures(text);
  stats.n += 1;
  for (const feature of FEATURES) if (features[feature]) stats[feature] += 1;
  writeJson(KEYS.styleStats, stats);
  firePageEvent(PAGE_EVENTS.personalizationChanged);
  const after = learnedTraits();
  for (const [trait, value] of Object.entries(after)) {
    if (before[trait as TraitKey] !== value) track('style_learned', { trait, value: String(value) });
  }
}

export const READY_MESSAGES = 30;

/** Whether the counted messages alone say enough about the user to offer two variants. */
export function styleReadiness(): { messages: number; ready: boolean } {
  const own = readCounts(KEYS.styleStats);
  return { messages: own.n, ready: own.n >= READY_MESSAGES && Object.keys(learnedTraits(own)).length >= 3 };
}

// ── Samples ─────────────────────────────────────────────────────────────────────────────────

export const SAMPLE_LIMIT = 300;
export const STYLE_SAMPLE_COUNT = 5;

function textList(key: string): string[] {
  return (readJsonArray(key) ?? []).filter((v): v is string => typeof v === 'string');
}

function cleanSamples(list: string[]): string[] {
  return list.map((s) => cutText(s.trim(), SAMPLE_LIMIT)).filter((s) => s !== '').slice(0, STYLE_SAMPLE_COUNT);
}

export function loadStyleSamples(): string[] {
  return cleanSamples(textList(KEYS.styleSamples));
}

export function saveStyleSamples(list: string[]): void {
  writeJson(KEYS.styleSamples, cleanSamples(list));
}

/** What a pasted list of samples gives: lines kept, lines beyond five, positions of long ones. */
export function analyseSamples(text: string): { count: number; extra: number; long: number[] } {
  const lines = text.split(/\r?\n/).map((line) => line.trim()).filter((line) => line !== '');
  const kept = lines.slice(0, STYLE_SAMPLE_COUNT);
  const long = kept.flatMap((line, i) => (line.length > SAMPLE_LIMIT ? [i + 1] : []));
  return { count: kept.length, extra: lines.length - kept.length, long };
}

// The user's own short messages from an imported chat export.
function importedChatSamples(): string[] {
  const stored = readJsonObject(KEYS.telegramImport);
  if (!stored || typeof stored.author !== 'string' || !Array.isArray(stored.messages)) return [];
  return stored.messages
    .filter((m): m is { author: string; text: string } => isPlainObject(m) && m.author === stored.author && typeof m.text === 'string')
    .map((m) => m.text)
    .filter((t) => t.length >= 15 && t.length <= 300)
    .slice(-5);
}

/** The traits and samples sent with a request: five samples for variants, two for inline ones. */
export function stylePayload(scenario: WritingScenario | null | undefined, count: number): { traits: Traits; samples: string[] } {
  const lists = [loadStyleSamples(), importedChatSamples(), textList(KEYS.styleCorrectedSamples)];
  const samples: string[] = [];
  for (let i = 0; samples.length < count && lists.some((list) => i < list.length); i++) {
    for (const list of lists) if (i < list.length && samples.length < count) samples.push(redactText(cutText(list[i], SAMPLE_LIMIT)));
  }
  return { traits: traitsForScenario(effectiveTraits(), scenario), samples };
}

// Keycaps, emoji shown as emoji (by default or through the variation selector), skin tones,
// zero-width-joined families and tag sequences (flags of regions), with the blanks before them.
const EMOJI_UNIT = String.raw`(?:\p{Emoji_Presentation}|\p{Extended_Pictographic}\uFE0F|\p{Emoji}\uFE0F)\p{Emoji_Modifier}?`;
const JOINED_UNIT = String.raw`(?:\p{Emoji_Presentation}|\p{Extended_Pictographic}\uFE0F?|\p{Emoji}\uFE0F)\p{Emoji_Modifier}?`;
const EMOJI_SEQUENCE = new RegExp(
  String.raw`[ \t]*(?:[#*0-9]\uFE0F?\u20E3|${EMOJI_UNIT}(?:\u200D${JOINED_UNIT})*[\u{E0020}-\u{E007F}]*|[\u{E0020}-\u{E007F}]+)`,
  'gu',
);

export function stripEmoji(text: string): string {
  return text.replace(EMOJI_SEQUENCE, '').trim();
}

// ── Voice samples and the voice profile ─────────────────────────────────────────────────────

export const VOICE_SAMPLE_LIMIT = 60;
export const PRODUCED_LIMIT = 100;
export const VOICE_PROFILE_LIMIT = 600;
export const PROFILE_INTERVAL_MS = 86_400_000;
export const FIRST_PROFILE_SAMPLES = 15;
export const PROFILE_REFRESH_SAMPLES = 25;
export const PROFILE_SAMPLES_SENT = 40;

function voiceForm(text: string): string {
  return text.toLowerCase().replace(/\s+/g, ' ').trim();
}

/** Remembers the assistant's own texts, so that they never pass for the user's manner. */
export function recordProducedTexts(texts: string[]): void {
  const forms = texts.filter((t) => t.trim() !== '').map(voiceForm);
  if (forms.length === 0) return;
  writeJson(KEYS.voiceProduced, [...textList(KEYS.voiceProduced), ...forms].slice(-PRODUCED_LIMIT));
}

function producedSet(): Set<string> {
  const produced = new Set(textList(KEYS.voiceProduced).map(voiceForm));
  for (const entry of loadHistory()) {
    for (const variant of entry.variants) if (typeof variant === 'string') produced.add(voiceForm(variant));
    if (entry.picked !== OWN_TEXT && typeof entry.pickedText === 'string') produced.add(voiceForm(entry.pickedText));
  }
  return produced;
}

export function loadVoiceSamples(): string[] {
  return textList(KEYS.voiceSamples);
}

/** Keeps the user's own texts as voice samples; answers how many were new. */
export function addVoiceSamples(texts: string[]): number {
  if (texts.length === 0 || !memoryOn()) return 0;
  const samples = loadVoiceSamples();
  const known = new Set(samples.map(voiceForm));
  const produced = producedSet();
  let added = 0;
  for (const raw of texts) {
    const text = cutText(String(raw).trim(), SAMPLE_LIMIT);
    const form = voiceForm(text);
    if (text.length < 2 || text === '[MEDIA]' || known.has(form) || produced.has(form)) continue;
    samples.push(text);
    known.add(form);
    added++;
  }
  if (added > 0) {
    writeJson(KEYS.voiceSamples, samples.slice(-VOICE_SAMPLE_LIMIT));
    writeText(KEYS.voiceNew, String(numberFromText(readText(KEYS.voiceNew), 0) + added));
  }
  return added;
}

export function addVoiceSamplesFromMessages(messages: Array<{ role: string; text: string }>): number {
  return addVoiceSamples(messages.filter((m) => m.role === 'me' && typeof m.text === 'string').map((m) => m.text));
}

export function removeVoiceSamples(texts: string[]): void {
  const forms = new Set(texts.map(voiceForm));
  writeJson(KEYS.voiceSamples, loadVoiceSamples().filter((s) => !forms.has(voiceForm(s))));
}

/** The stored voice profile; empty while the memory is off. */
export function voiceProfileText(): string {
  return memoryOn() ? (readText(KEYS.voiceProfile) ?? '') : '';
}

export interface VoiceRequest {
  samples: string[];
  previous: string;
}

/** Asks the service to describe the user's manner; null on any failure. */
export async function buildVoice(body: VoiceRequest): Promise<string | null> {
  try {
    const token = await getToken();
    const response = await apiFetch('/v1/style/profile', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token, 'X-Session-Id': currentSessionId() },
      body: JSON.stringify({ samples: body.samples.map(redactText), previous: body.previous }),
    });
    if (!response.ok) {
      void response.body?.cancel().catch(() => undefined);
      return null;
    }
    const answer = await boundedResponseJson(response, new AbortController().signal);
    return typeof answer.profile === 'string' ? answer.profile : null;
  } catch {
    return null;
  }
}

let profiling = false;

/**
 * Builds or renews the voice profile when enough new samples have come: at most one run at a
 * time and one attempt a day, failed attempts included.
 */
export async function buildVoiceProfile(
  call: (body: VoiceRequest) => Promise<string | null> = buildVoice,
  now: number = Date.now(),
): Promise<void> {
  if (profiling || !memoryOn()) return;
  const produced = producedSet();
  const candidates = loadVoiceSamples().filter((s) => !produced.has(voiceForm(s)));
  const lastAttempt = readText(KEYS.voiceProfileAt);
  const dayPassed = lastAttempt === null || now - numberFromText(lastAttempt, 0) >= PROFILE_INTERVAL_MS;
  if (!dayPassed) return;
  const previous = readText(KEYS.voiceProfile) ?? '';
  const fresh = numberFromText(readText(KEYS.voiceNew), 0);
  const due = previous === '' ? candidates.length >= FIRST_PROFILE_SAMPLES : fresh >= PROFILE_REFRESH_SAMPLES;
  if (!due) return;

  profiling = true;
  try {
    const stamp = String(now);
    writeText(KEYS.voiceProfileAt, stamp);
    const sent = candidates.slice(-PROFILE_SAMPLES_SENT);
    const answer = await call({ samples: sent, previous });
    if (!answer || readText(KEYS.voiceProfileAt) !== stamp || !memoryOn()) return;
    writeText(KEYS.voiceProfile, cutText(answer, VOICE_PROFILE_LIMIT));
    writeText(KEYS.voiceNew, String(Math.max(0, numberFromText(readText(KEYS.voiceNew), 0) - fresh)));
    track('style_profiled', { samples: sent.length, length: answer.length, updated: previous !== '' });
  } catch {
    // a failed run waits for the next day like a refused one
  } finally {
    profiling = false;
  }
}
