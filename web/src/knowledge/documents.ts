// Building a scenario's knowledge package from the user's documents: documents are cut into
// fragments of about a paragraph that become the package's facts, each naming its source, and
// importing a source again replaces its earlier fragments. Nothing here stores anything; the
// package is saved only when the user confirms it.

import { getToken } from '../service/token';
import { apiFetch } from '../service/fetch';
import { isPlainObject } from '../service/storage';
import { FACT_LIMIT, type KnowledgeFact, type KnowledgePackage, cutCodePoints, validateKnowledgePackage } from './package';

export interface SourceDocument {
  source: string;
  text: string;
}

export const DOCUMENT_TEXT_LIMIT = 120_000;
export const FRAGMENT_LIMIT = 950;
// A break closer than this to the fragment's start would leave a fragment too short to be useful.
const MIN_BREAK_OFFSET = 450;
export const LINK_TIMEOUT_MS = 45_000;

export const DEFAULT_STYLE = 'Коротко и понятно, на вы. Учитывай стиль выбранного сценария.';
export const DEFAULT_RULES: readonly string[] = [
  'Не выдумывай цены, сроки и условия, которых нет в документации.',
  'Если данных недостаточно, уточни вопрос или предложи помощь специалиста.',
];

export const DOCUMENT_MESSAGES = {
  noText: 'Нет читаемого текста. Для сканов нужен PDF с текстовым слоем.',
  tooLong: 'В документе больше 120 000 символов. Разделите его на части.',
  noProduct: 'Укажите название компании или продукта',
  linkFailed: 'Не удалось загрузить. Проверьте публичный доступ и попробуйте ещё раз.',
  offline: 'Нет связи с сервером. Проверьте интернет и попробуйте ещё раз.',
  saved: 'Знания сохранены. Выберите этот сценарий в меню •••, когда отвечаете клиентам.',
} as const;

export const tooManyFactsMessage = (limit: number) =>
  `В базе больше ${limit} фрагментов. Выберите меньше документов или удалите устаревшие источники.`;

function normalise(text: string): string {
  return text
    .replace(/\r\n?/g, '\n')
    .replace(/[ \t]+/g, ' ')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

function lastIndexUpTo(chars: string[], needle: string[], start: number, end: number): number {
  for (let i = Math.min(end, chars.length - needle.length); i >= start; i--) {
    if (needle.every((ch, k) => chars[i + k] === ch)) return i;
  }
  return -1;
}

export function splitDocument(document: SourceDocument): KnowledgeFact[] {
  const text = normalise(document.text);
  if (!text) throw new Error(DOCUMENT_MESSAGES.noText);
  // Positions count code points, so that no fragment ends inside a character.
  const chars = Array.from(text);
  if (chars.length > DOCUMENT_TEXT_LIMIT) throw new Error(DOCUMENT_MESSAGES.tooLong);
  const name = document.source.split('/').pop() ?? document.source;
  const source = cutCodePoints(document.source, 200);
  const facts: KnowledgeFact[] = [];
  for (let start = 0; start < chars.length;) {
    let end = Math.min(start + FRAGMENT_LIMIT, chars.length);
    if (end < chars.length) {
      const line = lastIndexUpTo(chars, ['\n'], start, end);
      const sentence = lastIndexUpTo(chars, ['.', ' '], start, end);
      const at = Math.max(line, sentence);
      if (at - start > MIN_BREAK_OFFSET) end = at + 1;
    }
    const fragment = chars.slice(start, end).join('').trim();
    start = end;
    if (!fragment) continue;
    facts.push({ topic: cutCodePoints(`${name}: ${fragment.split('\n')[0]}`, 100), text: fragment, source });
  }
  return facts;
}

export function buildPackageFromDocuments(
  documents: readonly SourceDocument[],
  current: KnowledgePackage | null,
  product: string,
): KnowledgePackage {
  const name = product.trim();
  if (!name) throw new Error(DOCUMENT_MESSAGES.noProduct);
  const replaced = new Set(documents.map((document) => cutCodePoints(document.source, 200)));
  const facts = (current?.facts ?? []).filter((fact) => !replaced.has(fact.source));
  for (const document of documents) facts.push(...splitDocument(document));
  if (facts.length > FACT_LIMIT) throw new Error(tooManyFactsMessage(FACT_LIMIT));
  // The same checks as a pasted package, size included, so that what the review shows can be saved.
  return validateKnowledgePackage(JSON.stringify({
    version: 1,
    product: name,
    style: current?.style ?? DEFAULT_STYLE,
    rules: current?.rules ?? [...DEFAULT_RULES],
    facts,
    examples: current?.examples ?? [],
  }));
}

const DROPPED = 'script, style, nav, footer, header, noscript, iframe, svg, form';
const BLOCKS = 'p, div, li, br, h1, h2, h3, h4, tr';

/** The readable text of an HTML page. Parsed apart from the live page, so nothing in it runs or loads. */
export function htmlToText(html: string): string {
  const parsed = new DOMParser().parseFromString(html, 'text/html');
  for (const element of parsed.querySelectorAll(DROPPED)) element.remove();
  for (const element of parsed.querySelectorAll(BLOCKS)) element.append(parsed.createTextNode('\n'));
  const root = parsed.querySelector('main, article') ?? parsed.body;
  return root?.textContent ?? '';
}

/** The documents the service made of a public link; the page never fetches the link itself. */
export async function fetchLinkDocuments(url: string): Promise<SourceDocument[]> {
  // One time limit for the whole call, the answer's body included: a service that stops sending
  // halfway must not leave the import waiting for good.
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), LINK_TIMEOUT_MS);
  let response: Response;
  let answer: unknown = null;
  try {
    const token = await getToken(controller.signal);
    response = await apiFetch('/v1/knowledge/source', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
      body: JSON.stringify({ url }),
      signal: controller.signal,
    }, LINK_TIMEOUT_MS);
  } catch {
    clearTimeout(timer);
    // The browser's own transport messages are English and say nothing to the user.
    throw new Error(DOCUMENT_MESSAGES.offline);
  }
  try {
    const timedOut = new Promise<never>((_resolve, reject) => {
      if (controller.signal.aborted) reject(new Error('timeout'));
      controller.signal.addEventListener('abort', () => reject(new Error('timeout')));
    });
    answer = await Promise.race([response.json(), timedOut]);
  } catch {
    void response.body?.cancel().catch(() => undefined);
    answer = null;
  } finally {
    clearTimeout(timer);
  }
  if (!response.ok) {
    const detail = isPlainObject(answer) ? answer.detail : undefined;
    throw new Error(typeof detail === 'string' && detail.trim() ? detail : DOCUMENT_MESSAGES.linkFailed);
  }
  if (!isPlainObject(answer) || !Array.isArray(answer.documents)) throw new Error(DOCUMENT_MESSAGES.linkFailed);
  return answer.documents.flatMap((entry) =>
    isPlainObject(entry) && typeof entry.source === 'string' && typeof entry.text === 'string'
      ? [{ source: entry.source, text: entry.text }]
      : []);
}
