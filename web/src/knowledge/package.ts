// The knowledge package of a writing scenario: what the user's product is, how to answer, and the
// sourced facts and example answers the reply requests draw on. Packages come from pasted JSON,
// imported documents and the coding assistant's hand-off, so every one is checked here before it
// is stored or used; a stored package that no longer passes counts as absent.

export interface KnowledgeFact {
  topic: string;
  text: string;
  source: string;
}

export interface KnowledgeExample {
  question: string;
  answer: string;
}

export interface KnowledgePackage {
  version: 1;
  product: string;
  style: string;
  rules: string[];
  facts: KnowledgeFact[];
  examples: KnowledgeExample[];
}

export const PACKAGE_LIMIT_BYTES = 1_000_000;
export const FACT_LIMIT = 400;
export const EXAMPLE_LIMIT = 20;
export const RULE_LIMIT = 12;

export const PACKAGE_MESSAGES = {
  tooLarge: 'Пакет больше 1 МБ',
  unreadable: 'Не удалось прочитать JSON. Скопируйте пакет целиком или выберите исходный JSON-файл.',
  wrongVersion: 'Нужен пакет знаний версии 1',
  noFacts: 'Добавьте хотя бы один факт с источником',
} as const;

export const textLimitMessage = (limit: number) => `Нужен непустой текст до ${limit} символов`;
export const tooManyMessage = (field: string) => `Слишком много записей: ${field}`;

/** Lengths of package texts count code points, so that an emoji is one character as the user sees it. */
export function codePoints(text: string): number {
  let count = 0;
  for (const _ of text) count++;
  return count;
}

/** The first `limit` code points of a text. */
export function cutCodePoints(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let out = '';
  let count = 0;
  for (const ch of text) {
    if (count++ === limit) break;
    out += ch;
  }
  return out;
}

function checkedText(value: unknown, limit: number): string {
  const text = typeof value === 'string' ? value.trim() : '';
  if (!text || codePoints(text) > limit) throw new Error(textLimitMessage(limit));
  return text;
}

function checkedList(value: unknown, field: string, limit: number): unknown[] {
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value) || value.length > limit) throw new Error(tooManyMessage(field));
  return value;
}

const field = (value: unknown, name: string): unknown =>
  typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[name] : undefined;

// A fence line as a chat assistant writes around JSON: ```json … ```.
const LEADING_FENCE = /^\s*```[ \t]*(?:json)?[ \t]*\r?\n/i;
const TRAILING_FENCE = /\r?\n[ \t]*```\s*$/;

export function validateKnowledgePackage(text: string): KnowledgePackage {
  if (new TextEncoder().encode(text).byteLength > PACKAGE_LIMIT_BYTES) throw new Error(PACKAGE_MESSAGES.tooLarge);
  const bare = text.replace(LEADING_FENCE, '').replace(TRAILING_FENCE, '');
  let value: unknown;
  try {
    value = JSON.parse(bare);
  } catch {
    throw new Error(PACKAGE_MESSAGES.unreadable);
  }
  return checkedPackage(value);
}

/** The checks of `validateKnowledgePackage` on an already parsed value. */
function checkedPackage(value: unknown): KnowledgePackage {
  if (typeof value !== 'object' || value === null || Array.isArray(value) || field(value, 'version') !== 1) {
    throw new Error(PACKAGE_MESSAGES.wrongVersion);
  }
  const product = checkedText(field(value, 'product'), 100);
  const style = checkedText(field(value, 'style'), 600);
  const rules = checkedList(field(value, 'rules'), 'rules', RULE_LIMIT).map((rule) => checkedText(rule, 200));
  const facts = checkedList(field(value, 'facts'), 'facts', FACT_LIMIT).map((fact) => ({
    topic: checkedText(field(fact, 'topic'), 100),
    text: checkedText(field(fact, 'text'), 1_000),
    source: checkedText(field(fact, 'source'), 200),
  }));
  const examples = checkedList(field(value, 'examples'), 'examples', EXAMPLE_LIMIT).map((example) => ({
    question: checkedText(field(example, 'question'), 300),
    answer: checkedText(field(example, 'answer'), 500),
  }));
  if (facts.length === 0) throw new Error(PACKAGE_MESSAGES.noFacts);
  return { version: 1, product, style, rules, facts, examples };
}
