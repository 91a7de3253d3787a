// Knowledge packages stored per writing scenario, the selection of them that goes with a reply
// request, and learning new example answers from the user's corrections of inline suggestions.
// Every window shares the stored map; the buffer of shown suggestions lives in this page only.

import { redactText } from '../service/redact';
import { KEYS, PAGE_EVENTS, isPlainObject, readJson, readJsonObject, readText, removeKey, writeJson } from '../service/storage';
import {
  EXAMPLE_LIMIT, type KnowledgeExample, type KnowledgeFact, type KnowledgePackage, codePoints, cutCodePoints,
  validateKnowledgePackage,
} from './package';

export interface PackageEntry {
  brain: KnowledgePackage;
  scenarioId: string;
  enabled: boolean;
}

export interface ShownAnswer {
  scenarioId: string;
  product: string;
  question: string;
  original: string;
  answer: string;
}

/** What goes with a reply request: the package's frame and the facts and example that fit. */
export interface KnowledgeSelection {
  product: string;
  style: string;
  rules: string[];
  facts: KnowledgeFact[];
  examples: KnowledgeExample[];
}

export const NO_SCENARIO_MESSAGE = 'Выберите сценарий переписки';
export const CORRECTION_TEXTS = {
  heading: 'Vuvodidizo может учиться на ваших правках',
  accept: 'Запомнить пример',
  skip: 'Пропустить',
  saved: 'Пример сохранён — следующие похожие ответы учтут вашу правку',
} as const;

const SHOWN_LIMIT = 4;
const QUESTION_LIMIT = 300;
const ANSWER_LIMIT = 500;
const FACTS_SENT = 4;

let shown: ShownAnswer[] = [];

function fire(name: string): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(name));
}

export function activeScenarioId(): string {
  return readText(KEYS.activeWritingScenario) ?? '';
}

// The raw map: entries are checked when they are used, so that one broken entry hides only itself.
function readMap(): Record<string, unknown> {
  const map: Record<string, unknown> = { ...(readJsonObject(KEYS.supportBrains) ?? {}) };
  const legacy = readJson(KEYS.supportBrainLegacy);
  const legacyId = isPlainObject(legacy) ? legacy.scenarioId : undefined;
  if (typeof legacyId === 'string' && !Object.hasOwn(map, legacyId)) map[legacyId] = legacy;
  return map;
}

function checkedEntry(value: unknown): PackageEntry | null {
  if (!isPlainObject(value) || typeof value.scenarioId !== 'string' || typeof value.enabled !== 'boolean') return null;
  try {
    return { brain: validateKnowledgePackage(JSON.stringify(value.brain)), scenarioId: value.scenarioId, enabled: value.enabled };
  } catch {
    return null;
  }
}

/** The entry of a scenario (by default the active one); without any scenario, the entry added last. */
export function packageFor(scenarioId: string = activeScenarioId()): PackageEntry | null {
  const map = readMap();
  if (scenarioId) return Object.hasOwn(map, scenarioId) ? checkedEntry(map[scenarioId]) : null;
  const ids = Object.keys(map);
  return ids.length ? checkedEntry(map[ids[ids.length - 1]]) : null;
}

function afterPackageChange(): void {
  shown = [];
  const hadCorrection = readText(KEYS.supportBrainCorrection) !== null;
  removeKey(KEYS.supportBrainCorrection);
  fire(PAGE_EVENTS.knowledgeChanged);
  if (hadCorrection) fire(PAGE_EVENTS.knowledgeLearningChanged);
}

function storeMap(map: Record<string, unknown>): void {
  if (!writeJson(KEYS.supportBrains, map)) {
    throw new Error('Не удалось сохранить знания. Возможно, на устройстве закончилось место для данных приложения.');
  }
}

export function savePackage(brain: KnowledgePackage, scenarioId: string, enabled = true): void {
  if (!scenarioId) throw new Error(NO_SCENARIO_MESSAGE);
  const checked = validateKnowledgePackage(JSON.stringify(brain));
  const map = readMap();
  delete map[scenarioId]; // a saved package counts as the one added last
  map[scenarioId] = { brain: checked, scenarioId, enabled };
  storeMap(map);
  removeKey(KEYS.supportBrainLegacy);
  afterPackageChange();
}

export function deletePackage(scenarioId: string | undefined = packageFor()?.scenarioId): void {
  if (!scenarioId) return;
  const map = readMap();
  const legacy = readJson(KEYS.supportBrainLegacy);
  delete map[scenarioId];
  storeMap(map);
  if (isPlainObject(legacy) && legacy.scenarioId === scenarioId) removeKey(KEYS.supportBrainLegacy);
  afterPackageChange();
}

export function setPackageEnabled(enabled: boolean, scenarioId: string): void {
  const entry = packageFor(scenarioId);
  if (entry) savePackage(entry.brain, entry.scenarioId, enabled);
}

/** The package of the active scenario when it is switched on, else null. */
function activePackage(): PackageEntry | null {
  const active = activeScenarioId();
  if (!active) return null;
  const entry = packageFor(active);
  return entry && entry.enabled && entry.scenarioId === active ? entry : null;
}

function words(text: string): string[] {
  return (text.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? []).filter((word) => codePoints(word) >= 3);
}

function scorer(query: string): (candidate: string) => number {
  const queryWords = new Set(words(query));
  const queryStems = new Set([...queryWords].filter((w) => codePoints(w) >= 5).map((w) => cutCodePoints(w, 5)));
  return (candidate) => {
    let score = 0;
    for (const word of new Set(words(candidate))) {
      if (queryWords.has(word) || (codePoints(word) >= 5 && queryStems.has(cutCodePoints(word, 5)))) score++;
    }
    return score;
  };
}

/** The part of the active scenario's package that fits the text, redacted; null when none applies. */
export function supportBrainFor(text: string): KnowledgeSelection | null {
  const entry = activePackage();
  if (!entry) return null;
  const { brain } = entry;
  const score = scorer(text);
  let facts = brain.facts;
  if (facts.length > FACTS_SENT) {
    facts = facts
      .map((fact, index) => ({ fact, index, score: score(fact.topic + ' ' + fact.text) }))
      .filter((scored) => scored.score > 0)
      .sort((a, b) => b.score - a.score || a.index - b.index)
      .slice(0, FACTS_SENT)
      .map((scored) => scored.fact);
  }
  let example: KnowledgeExample | null = null;
  let best = 0;
  for (const candidate of brain.examples) {
    const value = score(candidate.question);
    if (value > best) {
      best = value;
      example = candidate;
    }
  }
  return {
    product: redactText(brain.product),
    style: redactText(brain.style),
    rules: brain.rules.map(redactText),
    facts: facts.map((fact) => ({ topic: redactText(fact.topic), text: redactText(fact.text), source: redactText(fact.source) })),
    examples: example ? [{ question: redactText(example.question), answer: redactText(example.answer) }] : [],
  };
}

/** Remembers a suggestion shown with the active package, so that a correction of it can be learned. */
export function recordShownAnswer(question: string, answer: string): void {
  const entry = activePackage();
  if (!entry) return;
  shown.push({
    scenarioId: entry.scenarioId,
    product: entry.brain.product,
    question: cutCodePoints(question, QUESTION_LIMIT),
    original: answer,
    answer,
  });
  shown = shown.slice(-SHOWN_LIMIT);
}

/** Forgets the suggestions remembered for learning: the context they answered has gone. */
export function forgetShownAnswers(): void {
  shown = [];
}

/** Called with every correction of an inserted suggestion; keeps it for the user's decision when it fits. */
export function captureCorrection(inserted: string, final: string): void {
  const entry = activePackage();
  const buffered = shown;
  shown = [];
  if (!entry) return;
  const match = [...buffered].reverse().find((candidate) =>
    candidate.original === inserted && candidate.scenarioId === entry.scenarioId && candidate.product === entry.brain.product);
  const answer = final.trim();
  if (!match || !answer || answer === inserted.trim() || codePoints(answer) > ANSWER_LIMIT) return;
  const pending: ShownAnswer = {
    ...match,
    question: redactText(match.question),
    original: redactText(match.original),
    answer: redactText(answer),
  };
  if (writeJson(KEYS.supportBrainCorrection, pending)) fire(PAGE_EVENTS.knowledgeLearningChanged);
}

export function pendingCorrection(): ShownAnswer | null {
  const stored = readJsonObject(KEYS.supportBrainCorrection);
  const entry = packageFor();
  if (!stored || !entry) return null;
  const { scenarioId, product, question, original, answer } = stored;
  if (scenarioId !== entry.scenarioId || product !== entry.brain.product) return null;
  if (typeof question !== 'string' || !question.trim() || codePoints(question) > QUESTION_LIMIT) return null;
  if (typeof answer !== 'string' || !answer.trim() || codePoints(answer) > ANSWER_LIMIT) return null;
  if (typeof original !== 'string') return null;
  return { scenarioId, product, question, original, answer };
}

/** Turns the pending correction into an example of its package; answers false when there is none. */
export function acceptCorrection(): boolean {
  const pending = pendingCorrection();
  const entry = pending && packageFor(pending.scenarioId);
  if (!pending || !entry) {
    discardCorrection();
    return false;
  }
  const examples = entry.brain.examples.filter((example) => example.question !== pending.question);
  examples.push({ question: pending.question, answer: pending.answer });
  savePackage({ ...entry.brain, examples: examples.slice(-EXAMPLE_LIMIT) }, entry.scenarioId, entry.enabled);
  discardCorrection();
  return true;
}

export function discardCorrection(): void {
  removeKey(KEYS.supportBrainCorrection);
  fire(PAGE_EVENTS.knowledgeLearningChanged);
}
