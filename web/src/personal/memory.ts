// The memory: short facts about the user, kept on this computer and sent with the requests they
// fit, so that replies do not invent things. Facts are learned in the background from what the
// user writes (the service extracts them), typed by hand or imported from an assistant's answer.
// Also the word stems (`matchKeys`) that memory, chat excerpts and inline suggestions match by.

import { currentSessionId, track } from '../service/analytics';
import { boundedResponseJson } from '../service/bounded';
import { ApiTimeout, apiFetch } from '../service/fetch';
import { redactText } from '../service/redact';
import {
  KEYS, PAGE_EVENTS, cutText, isPlainObject, readJsonArray, readText, writeJson, writeText,
} from '../service/storage';
import { getToken } from '../service/token';
import { finiteOr, firePageEvent, numberFromText } from './events';

export type FactSource = 'manual' | 'learned';

export interface MemoryFact {
  id: string;
  text: string;
  source: FactSource;
  at: number;
  used: number;
}

export const FACT_TEXT_LIMIT = 160;
export const FACT_MIN_LENGTH = 4;
export const MEMORY_BUDGET = 2_000;
export const LEARN_INTERVAL_MS = 180_000;
export const SEEN_LIMIT = 300;

export const FACT_EDIT_ERROR = 'Введите хотя бы 4 символа без повторения другого факта.';

export const MEMORY_IMPORT_PROMPT =
  'Перечисли, что ты знаешь обо мне из сохранённой памяти и наших прошлых чатов: работа, проекты, люди вокруг, ' +
  'интересы, привычки, как я общаюсь и пишу. Не пиши о себе, об этом разговоре, о приложении, в котором мы ' +
  'общаемся, и о настройках вроде языка и часового пояса. Коротко, по одному факту в строке, без вступления и ' +
  'без паролей, телефонов и адресов.';
export const MEMORY_IMPORT_LIMIT = 8_000;
export const MEMORY_IMPORT_TEXTS = {
  nothingFound: 'Новых фактов не нашли. Проверьте, что вставили ответ ассистента целиком.',
  offline: 'Нет связи с сервером. Проверьте интернет и попробуйте ещё раз.',
  failed: 'Не удалось разобрать, попробуйте ещё раз.',
} as const;

// ── Keys and hashes ─────────────────────────────────────────────────────────────────────────

const STOP_WORDS = new Set(
  ('как для что чтобы это этот эта так там тут вот все уже еще или его они она оно мне меня мой моя мои тебя ' +
    'тебе себя нас нам вас вам кто где чем при про без над под был была было были нет есть будет когда какой ' +
    'какая какие может можно нужно надо если даже тоже просто только очень сейчас вообще привет дела спасибо ' +
    'хорошо ладно давай the and for you are not but can how that this with what have from your there about ' +
    'would could').split(' '),
);

// Longest first, so that the longest ending that fits is the one removed.
const ENDINGS = [
  'ами', 'ями', 'ого', 'его', 'ому', 'ему', 'ыми', 'ими', 'ов', 'ев', 'ей', 'ой', 'ий', 'ый', 'ая', 'яя', 'ое',
  'ее', 'ые', 'ие', 'ом', 'ем', 'ам', 'ям', 'ах', 'ях', 'ую', 'юю', 'а', 'я', 'о', 'е', 'ы', 'и', 'у', 'ю', 'ь', 'й',
];

function stem(word: string): string {
  const ending = ENDINGS.find((e) => word.endsWith(e) && word.length - e.length >= 3);
  return (ending ? word.slice(0, -ending.length) : word).slice(0, 5);
}

/** The stems of a text's words of at least 3 letters or digits, without stop words. */
export function matchKeys(text: string): Set<string> {
  const keys = new Set<string>();
  for (const [word] of text.toLowerCase().replace(/ё/g, 'е').matchAll(/[\p{L}\p{N}]+/gu)) {
    if (word.length < 3 || STOP_WORDS.has(word)) continue;
    keys.add(stem(word));
  }
  return keys;
}

/** 32-bit FNV-1a over the text's UTF-16 code units, unsigned, in base 36. */
export function messageHash(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(36);
}

/** How two facts are compared for duplicates: case, punctuation and spacing do not count. */
export function factNormalForm(text: string): string {
  return text.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, ' ').trim();
}

function cleanFactText(text: string): string {
  return cutText(text.trim().replace(/\s+/g, ' '), FACT_TEXT_LIMIT);
}

// ── Store ───────────────────────────────────────────────────────────────────────────────────

export function loadFacts(): MemoryFact[] {
  const facts: MemoryFact[] = [];
  for (const value of readJsonArray(KEYS.memoryFacts) ?? []) {
    if (!isPlainObject(value) || typeof value.text !== 'string' || value.text === '') continue;
    facts.push({
      id: typeof value.id === 'string' && value.id !== '' ? value.id : crypto.randomUUID(),
      text: value.text,
      source: value.source === 'learned' ? 'learned' : 'manual',
      at: finiteOr(value.at, 0),
      used: finiteOr(value.used, 0),
    });
  }
  return facts;
}

export function memoryOn(): boolean {
  return readText(KEYS.memoryOff) !== '1';
}

function newRevision(background: boolean): string {
  const revision = (background ? 'learned:' : 'manual:') + crypto.randomUUID();
  writeText(KEYS.memoryRevision, revision);
  return revision;
}

export function setMemoryOn(on: boolean): void {
  writeText(KEYS.memoryOff, on ? '0' : '1');
  newRevision(false);
}

/** Every change goes through here: keeps the budget, stores, renews the revision, tells the page. */
function storeFacts(facts: MemoryFact[], background: boolean): void {
  // Over budget, learned facts go before manual ones, then the least used, then the oldest.
  const dropOrder = [...facts].sort(
    (a, b) => (a.source === b.source ? 0 : a.source === 'learned' ? -1 : 1) || a.used - b.used || a.at - b.at,
  );
  const dropped = new Set<MemoryFact>();
  let total = facts.reduce((sum, fact) => sum + fact.text.length, 0);
  for (const fact of dropOrder) {
    if (total <= MEMORY_BUDGET) break;
    dropped.add(fact);
    total -= fact.text.length;
  }
  const kept = facts.filter((fact) => !dropped.has(fact)).sort((a, b) => a.at - b.at);
  writeJson(KEYS.memoryFacts, kept);
  newRevision(background);
  firePageEvent(PAGE_EVENTS.memoryChanged, { background });
}

/** Adds the texts that are long enough and new; answers how many were added. */
export function addFacts(texts: string[], source: FactSource, background = false): number {
  const facts = loadFacts();
  const known = new Set(facts.map((fact) => factNormalForm(fact.text)));
  let added = 0;
  for (const raw of texts) {
    const text = cleanFactText(raw);
    const normal = factNormalForm(text);
    if (text.length < FACT_MIN_LENGTH || known.has(normal)) continue;
    known.add(normal);
    facts.push({ id: crypto.randomUUID(), text, source, at: Date.now(), used: 0 });
    added++;
  }
  if (added > 0) storeFacts(facts, background);
  return added;
}

/** Changes a fact's text; false when the fact is gone, the text too short or another fact's. */
export function editFact(id: string, text: string): boolean {
  const facts = loadFacts();
  const fact = facts.find((f) => f.id === id);
  const clean = cleanFactText(text);
  const normal = factNormalForm(clean);
  if (!fact || clean.length < FACT_MIN_LENGTH) return false;
  if (facts.some((f) => f.id !== id && factNormalForm(f.text) === normal)) return false;
  if (fact.text !== clean) {
    fact.text = clean;
    fact.source = 'manual';
    fact.at = Date.now();
    storeFacts(facts, false);
  }
  return true;
}

export function removeFacts(test: (fact: MemoryFact) => boolean, background = false): void {
  const facts = loadFacts();
  const kept = facts.filter((fact) => !test(fact));
  if (kept.length !== facts.length) storeFacts(kept, background);
}

/** The texts of the facts sharing the most stems with the text; each one's use is counted. */
export function relevantFacts(text: string, count = 3): string[] {
  const keys = matchKeys(text);
  if (!memoryOn() || keys.size === 0) return [];
  const facts = loadFacts();
  const scored = facts
    .map((fact) => ({ fact, score: [...matchKeys(fact.text)].filter((key) => keys.has(key)).length }))
    .filter((entry) => entry.score > 0)
    .sort((a, b) => b.score - a.score || b.fact.used - a.fact.used)
    .slice(0, count);
  if (scored.length === 0) return [];
  for (const { fact } of scored) fact.used += 1;
  writeJson(KEYS.memoryFacts, facts); // a use is not a change of the facts: no revision, no event
  return scored.map(({ fact }) => fact.text);
}

// ── Service calls ───────────────────────────────────────────────────────────────────────────

export interface ExtractRequest {
  mine: string[];
  context: Array<{ role: 'me' | 'them'; text: string }>;
  known: string[];
}

export interface ExtractAnswer {
  add: string[];
  remove: string[];
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

async function authorizedPost(path: string, body: unknown): Promise<Response> {
  const token = await getToken();
  return apiFetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token, 'X-Session-Id': currentSessionId() },
    body: JSON.stringify(body),
  });
}

/** The service's extraction; null for a refusal. Transport failures are thrown. */
export async function extractMemory(body: ExtractRequest): Promise<ExtractAnswer | null> {
  const response = await authorizedPost('/v1/memory/extract', body);
  if (!response.ok) {
    void response.body?.cancel().catch(() => undefined);
    return null;
  }
  const answer = await boundedResponseJson(response, new AbortController().signal);
  return { add: texts(answer.add), remove: texts(answer.remove) };
}

/** Fact texts the service found in a pasted answer; throws "import <status>" on a refusal. */
export async function importMemory(text: string, known: string[]): Promise<string[]> {
  const response = await authorizedPost('/v1/memory/import', {
    text: cutText(text, MEMORY_IMPORT_LIMIT),
    known: known.slice(-60),
  });
  if (!response.ok) {
    void response.body?.cancel().catch(() => undefined);
    throw new Error('import ' + response.status);
  }
  return texts((await boundedResponseJson(response, new AbortController().signal)).add);
}

/** The message the settings window shows for a failed import. */
export function importFailureText(failure: unknown): string {
  return failure instanceof TypeError || failure instanceof ApiTimeout
    ? MEMORY_IMPORT_TEXTS.offline
    : MEMORY_IMPORT_TEXTS.failed;
}

/** Saves the facts the user kept of an import and records how many were found and added. */
export function addImportedFacts(ticked: string[], found: number): number {
  const added = addFacts(ticked.filter((text) => text.trim().length >= FACT_MIN_LENGTH), 'manual');
  track('memory_imported', { found, added, total: loadFacts().length });
  return added;
}

// ── Background learning ─────────────────────────────────────────────────────────────────────

export interface ConversationMessage {
  role: string;
  text: string;
}

let learning = false;

/**
 * Offers the user's new messages to the service and applies its answer. At most one run at a
 * time and one every 3 minutes; each message is offered once. Secrets are removed here, whatever
 * the caller did, so none can reach the memory.
 */
export async function learnFromConversation(
  messages: ConversationMessage[],
  extract: (body: ExtractRequest) => Promise<ExtractAnswer | null> = extractMemory,
): Promise<void> {
  if (learning || messages.length === 0 || !memoryOn()) return;
  if (Date.now() - numberFromText(readText(KEYS.memoryLearnedAt), 0) < LEARN_INTERVAL_MS) return;
  const redacted = messages.map((m) => ({ role: m.role === 'me' ? ('me' as const) : ('them' as const), text: redactText(String(m.text ?? '')) }));
  const seen = texts(readJsonArray(KEYS.memorySeen));
  const seenSet = new Set(seen);
  const fresh = redacted
    .filter((m) => m.role === 'me' && m.text.trim().length >= 12)
    .map((m) => ({ text: m.text, hash: messageHash(m.text.trim()) }))
    .filter((m) => !seenSet.has(m.hash));
  if (fresh.length === 0) return;

  learning = true;
  try {
    writeText(KEYS.memoryLearnedAt, String(Date.now()));
    const revision = readText(KEYS.memoryRevision);
    const answer = await extract({
      mine: fresh.slice(-8).map((m) => cutText(m.text, 500)),
      context: redacted.slice(-8).map((m) => ({ role: m.role, text: cutText(m.text, 500) })),
      known: loadFacts().slice(-40).map((fact) => fact.text),
    });
    if (!answer || !memoryOn() || readText(KEYS.memoryRevision) !== revision) return;
    const removeForms = new Set(texts(answer.remove).map(factNormalForm));
    removeFacts((fact) => fact.source === 'learned' && removeForms.has(factNormalForm(fact.text)), true);
    const added = addFacts(texts(answer.add).map(redactText), 'learned', true);
    track('memory_learned', { added, removed: removeForms.size, total: loadFacts().length });
    writeJson(KEYS.memorySeen, [...seen, ...fresh.map((m) => m.hash)].slice(-SEEN_LIMIT));
  } catch {
    // the next request tries again with the messages still unseen
  } finally {
    learning = false;
  }
}
