import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from '../personal/history';
import { entryMeta, historyLead, matchesQuery, ownText, withDayHeadings } from './historyView';

const entry = (over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id: 'x', at: new Date(2026, 2, 5, 9, 7).getTime(), app: 'Telegram', mode: 'reply', context: 'Привет', tone: 'Уверенно',
  variants: ['Да', 'Нет'], ...over,
});

describe('lead', () => {
  it.each([
    [1, '1 запрос'], [21, '21 запрос'], [22, '22 запроса'], [11, '11 запросов'], [12, '12 запросов'],
    [14, '14 запросов'], [5, '5 запросов'], [111, '111 запросов'], [104, '104 запроса'],
  ])('%i entries: %s', (n, start) => {
    const list = Array.from({ length: n }, (_, i) => entry({ id: String(i), picked: i === 0 ? 1 : undefined }));
    expect(historyLead(list)).toBe(
      `${start} из окна вариантов, выбрали ответ в 1. Автоподсказки в историю не попадают. Хранится только на этом компьютере.`,
    );
  });
});

it.each([
  ['привет', true], ['  TELEGRAM ', true], ['уверенно', true], ['нет', true], ['черновик', true], ['свой', true],
  ['', true], ['пока', false],
])('search "%s"', (query, found) => {
  expect(matchesQuery(entry({ draft: 'Мой черновик', picked: 3, pickedText: 'Свой ответ' }), query)).toBe(found);
});

it('puts entries a few minutes apart around midnight under Вчера and Сегодня', () => {
  const now = new Date(2026, 2, 5, 0, 10).getTime();
  const list = [
    entry({ id: 'a', at: new Date(2026, 2, 5, 0, 2).getTime() }),
    entry({ id: 'b', at: new Date(2026, 2, 4, 23, 58).getTime() }),
    entry({ id: 'c', at: new Date(2026, 2, 4, 23, 50).getTime() }),
    entry({ id: 'd', at: new Date(2026, 1, 28, 12, 0).getTime() }),
  ];
  expect(withDayHeadings(list, now).map((row) => row.heading)).toEqual(['Сегодня', 'Вчера', null, '28 февраля']);
});

it.each([
  [{}, '09:07 · Telegram · Уверенно'],
  [{ mode: 'field', app: '' }, '09:07 · Уверенно · поле формы'],
  [{ mode: 'improve_draft' }, '09:07 · Telegram · Уверенно · улучшение текста'],
])('meta line %#', (over, line) => {
  expect(entryMeta(entry(over))).toBe(line);
});

it('shows an own text only when one was sent', () => {
  expect(ownText(entry({ picked: 3, pickedText: 'Сам' }))).toBe('Сам');
  expect(ownText(entry({ picked: 3 }))).toBeNull();
  expect(ownText(entry({ picked: 1, pickedText: 'Сам' }))).toBeNull();
});
