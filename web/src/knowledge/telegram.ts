// Import of a chat export from the messenger's desktop client (its machine-readable "result.json"):
// the user's own messages teach the style counts and voice samples, and past conversations give
// excerpts that fit the message being answered. The export stays on this computer, cut to its
// last 1,000 messages, and is stored all at once or not at all.

import { matchKeys } from '../personal/memory';
import {
  type StyleCounts, type VoiceRequest, addVoiceSamples, buildVoiceProfile, removeVoiceSamples, textFeatures,
} from '../personal/style';
import { KEYS, PAGE_EVENTS, isPlainObject, readJsonObject, readText, removeKey, writeText } from '../service/storage';
import { cutCodePoints } from './package';

export interface ImportedMessage {
  author: string;
  name: string;
  text: string;
  chat: string;
  at: number;
}

export interface TelegramImport {
  author: string;
  name: string;
  messages: ImportedMessage[];
}

export interface ExportAuthor {
  id: string;
  name: string;
  count: number;
}

/** The call that writes the voice profile from samples (the service's, in the settings window). */
export type VoiceProfileCall = (body: VoiceRequest) => Promise<string | null>;

export const TELEGRAM_FILE_LIMIT_BYTES = 20 * 1024 * 1024;
export const KEPT_MESSAGES = 1_000;
const TEXT_LIMIT = 2_000;
const CHAT_LIMIT = 100;
const VOICE_OFFER = 40;

export const TELEGRAM_MESSAGES = {
  html: 'Это экспорт в HTML. Экспортируйте чат ещё раз и выберите формат «Машиночитаемый JSON».',
  notJson: 'Файл не является корректным JSON.',
  notObject: 'Выберите JSON-экспорт из Telegram Desktop.',
  noChats: 'В файле нет чатов. Экспортируйте переписку в формате JSON.',
  noMessages: 'В экспорте нет текстовых сообщений.',
  noAuthor: 'Выберите автора ваших сообщений.',
  fileTooLarge: 'Файл больше 20 МБ. Экспортируйте один чат без медиа.',
  folder: 'Это папка экспорта. Перетащите из неё файл result.json.',
  unreadable: 'Не удалось прочитать файл.',
  storeFailed: 'Не удалось сохранить импорт. Возможно, на устройстве закончилось место для данных приложения.',
  whoAreYou: 'Кто из участников вы?',
  apply: 'Добавить для персонализации',
} as const;

// ---- reading the export ----

function messageText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (!Array.isArray(value)) return '';
  return value.map((part) => (typeof part === 'string' ? part : isPlainObject(part) && typeof part.text === 'string' ? part.text : '')).join('');
}

function messageTime(message: Record<string, unknown>): number {
  const unix = Number(message.date_unixtime);
  if (message.date_unixtime !== undefined && message.date_unixtime !== '' && Number.isFinite(unix)) return unix * 1_000;
  const parsed = typeof message.date === 'string' ? Date.parse(message.date) : NaN;
  return Number.isFinite(parsed) ? parsed : 0;
}

export function parseTelegramExport(text: string): ImportedMessage[] {
  if (/^\s*<(!doctype|html)/i.test(text)) throw new Error(TELEGRAM_MESSAGES.html);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(TELEGRAM_MESSAGES.notJson);
  }
  if (!isPlainObject(value)) throw new Error(TELEGRAM_MESSAGES.notObject);
  const list = isPlainObject(value.chats) ? value.chats.list : undefined;
  const chats: unknown[] | null = Array.isArray(value.messages) ? [value] : Array.isArray(list) ? list : null;
  if (!chats) throw new Error(TELEGRAM_MESSAGES.noChats);
  const messages: ImportedMessage[] = [];
  for (const chat of chats) {
    if (!isPlainObject(chat) || !Array.isArray(chat.messages)) continue;
    const chatName = typeof chat.name === 'string' && chat.name.trim() ? cutCodePoints(chat.name.trim(), CHAT_LIMIT) : 'Чат';
    for (const message of chat.messages) {
      if (!isPlainObject(message) || message.type !== 'message' || typeof message.from !== 'string') continue;
      const body = cutCodePoints(messageText(message.text).trim(), TEXT_LIMIT).trim();
      if (!body) continue;
      const id = typeof message.from_id === 'string' && message.from_id ? message.from_id : message.from;
      messages.push({ author: id, name: message.from, text: body, chat: chatName, at: messageTime(message) });
    }
  }
  if (messages.length === 0) throw new Error(TELEGRAM_MESSAGES.noMessages);
  return messages;
}

export function exportAuthors(messages: readonly ImportedMessage[]): ExportAuthor[] {
  const authors = new Map<string, ExportAuthor>();
  for (const message of messages) {
    const author = authors.get(message.author) ?? { id: message.author, name: message.name, count: 0 };
    author.name = message.name;
    author.count++;
    authors.set(message.author, author);
  }
  return [...authors.values()].sort((a, b) => b.count - a.count);
}

/** The text of a chosen export file; refuses what is too large or cannot be read. */
export async function readTelegramFile(file: File): Promise<string> {
  if (file.size > TELEGRAM_FILE_LIMIT_BYTES) throw new Error(TELEGRAM_MESSAGES.fileTooLarge);
  try {
    return await file.text();
  } catch {
    throw new Error(TELEGRAM_MESSAGES.unreadable);
  }
}

/**
 * The export text of an item dropped on the import block. Call it inside the drop handler: the
 * item can be looked at only until the handler returns.
 */
export function readDroppedTelegramItem(item: DataTransferItem): Promise<string> {
  if (item.webkitGetAsEntry?.()?.isDirectory) return Promise.reject(new Error(TELEGRAM_MESSAGES.folder));
  const file = item.getAsFile();
  return file ? readTelegramFile(file) : Promise.reject(new Error(TELEGRAM_MESSAGES.unreadable));
}

// ---- the stored import ----

const sampleWorthy = (text: string) => {
  const length = Array.from(text).length;
  return length >= 15 && length <= 300;
};

function fire(name: string): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(name));
}

function checkedMessage(value: unknown): ImportedMessage | null {
  if (!isPlainObject(value)) return null;
  const { author, name, text, chat, at } = value;
  if (typeof author !== 'string' || typeof text !== 'string') return null;
  return {
    author, text,
    name: typeof name === 'string' ? name : '',
    chat: typeof chat === 'string' ? chat : 'Чат',
    at: typeof at === 'number' && Number.isFinite(at) ? at : 0,
  };
}

export function loadTelegramImport(): TelegramImport | null {
  const stored = readJsonObject(KEYS.telegramImport);
  if (!stored || typeof stored.author !== 'string' || !Array.isArray(stored.messages)) return null;
  return {
    author: stored.author,
    name: typeof stored.name === 'string' ? stored.name : '',
    messages: stored.messages.map(checkedMessage).filter((m): m is ImportedMessage => m !== null),
  };
}

/** Writes all the values or, when storage refuses one, puts every key back as it was. */
function writeAll(values: ReadonlyArray<readonly [string, string]>): boolean {
  const before = values.map(([key]) => [key, readText(key)] as const);
  if (values.every(([key, value]) => writeText(key, value))) return true;
  for (const [key] of values) removeKey(key); // frees the space the old values need
  for (const [key, value] of before) if (value !== null) writeText(key, value);
  return false;
}

export function applyTelegramImport(messages: readonly ImportedMessage[], author: string, voiceCall: VoiceProfileCall | null): void {
  const sorted = messages.map((message, index) => ({ message, index }))
    .sort((a, b) => a.message.at - b.message.at || a.index - b.index)
    .map(({ message }) => message);
  const own = sorted.filter((message) => message.author === author);
  if (own.length === 0) throw new Error(TELEGRAM_MESSAGES.noAuthor);
  const kept = sorted.slice(-KEPT_MESSAGES);
  const counts: StyleCounts = { n: 0, short: 0, long: 0, emoji: 0, lower: 0, period: 0, brackets: 0 };
  for (const message of kept) {
    if (message.author !== author) continue;
    const features = textFeatures(message.text);
    counts.n++;
    for (const key of Object.keys(features) as Array<keyof typeof features>) counts[key] += features[key] ? 1 : 0;
  }
  const stored: TelegramImport = { author, name: own[0].name, messages: kept };
  const written = writeAll([
    [KEYS.telegramImport, JSON.stringify(stored)],
    [KEYS.styleImportStats, JSON.stringify(counts)],
  ]);
  if (!written) throw new Error(TELEGRAM_MESSAGES.storeFailed);
  addVoiceSamples(own.map((message) => message.text).filter(sampleWorthy).slice(-VOICE_OFFER));
  if (voiceCall) void buildVoiceProfile(voiceCall, Date.now()).catch(() => undefined);
  fire(PAGE_EVENTS.personalizationChanged);
}

export function removeTelegramImport(): void {
  const stored = loadTelegramImport();
  if (stored) {
    removeVoiceSamples(stored.messages.filter((message) => message.author === stored.author).map((message) => message.text));
  }
  removeKey(KEYS.telegramImport);
  removeKey(KEYS.styleImportStats);
  fire(PAGE_EVENTS.personalizationChanged);
}

/** The user's last 5 sample-worthy texts of the stored import. */
export function telegramSamples(): string[] {
  const stored = loadTelegramImport();
  if (!stored) return [];
  return stored.messages.filter((message) => message.author === stored.author && sampleWorthy(message.text))
    .map((message) => message.text)
    .slice(-5);
}

/** Up to 3 past messages of the stored import that fit the query, best and latest first. */
export function telegramExcerpts(query: string): string[] {
  const stored = loadTelegramImport();
  const keys = matchKeys(query);
  if (!stored || keys.size === 0) return [];
  const needed = keys.size === 1 ? 1 : 2;
  return stored.messages
    .map((message, index) => {
      let score = 0;
      for (const key of matchKeys(message.text)) if (keys.has(key)) score++;
      return { message, index, score };
    })
    .filter((scored) => scored.score >= needed)
    .sort((a, b) => b.score - a.score || b.message.at - a.message.at || b.index - a.index)
    .slice(0, 3)
    .map(({ message }) =>
      `Telegram, ${message.chat}, ${message.author === stored.author ? 'Я' : 'Собеседник'}: ${message.text}`);
}
