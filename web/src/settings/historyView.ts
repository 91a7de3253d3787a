// How the history page reads the stored summons: the counting lead, the search, the day headings
// and the line above each entry.

import type { HistoryEntry } from '../personal/history';
import { OWN_TEXT } from '../personal/history';
import { plural } from '../plural';

export const REQUEST_FORMS = ['запрос', 'запроса', 'запросов'] as const;
const LOCAL_NOTE = 'Автоподсказки в историю не попадают. Хранится только на этом компьютере.';

export function historyLead(entries: readonly HistoryEntry[]): string {
  if (entries.length === 0) {
    return 'Здесь появятся сообщения, на которые вы отвечали в окне вариантов, и предложенные ответы. ' + LOCAL_NOTE;
  }
  const chosen = entries.filter((e) => typeof e.picked === 'number').length;
  const n = entries.length;
  return `${n} ${plural(n, REQUEST_FORMS)} из окна вариантов, выбрали ответ в ${chosen}. ${LOCAL_NOTE}`;
}

export function matchesQuery(entry: HistoryEntry, query: string): boolean {
  const needle = query.trim().toLowerCase();
  if (!needle) return true;
  const fields = [entry.context, entry.app, entry.tone, entry.draft, entry.pickedText, ...entry.variants];
  return fields.some((field) => typeof field === 'string' && field.toLowerCase().includes(needle));
}

const MONTHS = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря'];

function startOfDay(ms: number): number {
  const day = new Date(ms);
  day.setHours(0, 0, 0, 0);
  return day.getTime();
}

/** "Сегодня", "Вчера" or "5 марта", by the local calendar. */
export function dayLabel(at: number, now: number): string {
  const today = startOfDay(now);
  const day = startOfDay(at);
  if (day === today) return 'Сегодня';
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  if (day === yesterday.getTime()) return 'Вчера';
  const date = new Date(at);
  return `${date.getDate()} ${MONTHS[date.getMonth()]}`;
}

export function entryMeta(entry: HistoryEntry): string {
  const at = new Date(entry.at);
  const two = (n: number) => String(n).padStart(2, '0');
  let line = `${two(at.getHours())}:${two(at.getMinutes())}`;
  if (entry.app) line += ' · ' + entry.app;
  if (entry.tone) line += ' · ' + entry.tone;
  if (entry.mode === 'field') line += ' · поле формы';
  else if (typeof entry.mode === 'string' && entry.mode.startsWith('improve')) line += ' · улучшение текста';
  return line;
}

/** The own text shown as a fourth answer, when the user sent one. */
export function ownText(entry: HistoryEntry): string | null {
  return entry.picked === OWN_TEXT && typeof entry.pickedText === 'string' && entry.pickedText !== '' ? entry.pickedText : null;
}

/** Entries with the day heading to put before each, where a new day starts. */
export function withDayHeadings(entries: readonly HistoryEntry[], now: number): Array<{ entry: HistoryEntry; heading: string | null }> {
  let last: string | null = null;
  return entries.map((entry) => {
    const label = dayLabel(entry.at, now);
    const heading = label === last ? null : label;
    last = label;
    return { entry, heading };
  });
}
