import { describe, expect, it } from 'vitest';
import { blocks, chatsFor, classifyReply, hintFor, listTime, replyKey, skinFor, toggleList, toggleMarker, turnAt, typingMs, type HintInput } from './logic';

describe('branch of a sent text', () => {
  const picked = 'Сегодня уже не успею, давай завтра с утра';
  it.each<[string, string, number | null, string | null, number]>([
    ['the picked variant unchanged', picked, 0, picked, 0],
    ['the picked variant with other punctuation and case', 'сегодня уже НЕ успею!!', 0, picked, 0],
    ['a typed refusal after picking 0', 'Не получится, извини', 0, 'Могу, если отчёт подождёт', 1],
    ['a typed question without a pick', 'А что за задача?', null, null, 2],
    ['нет проблем is no refusal', 'Нет проблем', null, null, 0],
    ['нет вопросов is no refusal', 'нет вопросов, сделаю', null, null, 0],
    ['нет alone is', 'Нет, сегодня никак', null, null, 1],
    ['Cyrillic word bounds: "нету" is not "нет"', 'нету времени?', null, null, 2],
    ['"пас" only as a word: "паспорт" is not', 'Где паспорт', null, null, 0],
    ['в другой раз', 'Давай в другой раз', 2, 'Смотря какая', 1],
    ['an edited pick keeps its branch', 'Смотря какая, расскажи подробнее', 2, 'Смотря какая. Что за задача?', 2],
  ])('%s', (_name, text, p, pickedText, branch) => {
    expect(classifyReply(text, p, pickedText)).toBe(branch);
  });

  it('keys fold case and punctuation and keep 12 characters', () => {
    expect(replyKey('  Привет,  МИР!!  как дела')).toBe('привет мир к');
  });
});

describe('timing and the reply tree', () => {
  it.each([
    ['a'.repeat(10), 1_100],
    ['a'.repeat(30), 1_540],
    ['a'.repeat(100), 2_600],
    ['я'.repeat(10), 1_100],
  ])('typing %s takes %i ms', (text, ms) => {
    expect(typingMs(text)).toBe(ms);
  });

  it('the main chat follows the kind and goes two turns deep', () => {
    const [main, ...demo] = chatsFor('colleagues');
    expect(main.lines.map((l) => [l.from, l.minutesAgo])).toEqual([['in', 9], ['out', 6], ['in', 1]]);
    expect(turnAt(main.turn, [])?.replies[0]).toBe('Сегодня уже не успею, давай завтра с утра');
    expect(turnAt(main.turn, [2])?.answers[0]).toBe('Отлично, спасибо');
    expect(turnAt(main.turn, [2, 0])).toBeNull();
    expect(demo.length).toBeGreaterThanOrEqual(2);
    expect(chatsFor('personal').some((c) => c.saved && c.recipient === 'в Избранное')).toBe(true);
  });

  it.each([
    ['colleagues', 'mattermost'],
    ['personal', 'telegram'],
    ['custom', 'telegram'],
    ['clients', 'whatsapp'],
    ['support', 'whatsapp'],
    ['sales', 'whatsapp'],
    ['projects', 'vk'],
  ] as const)('%s chats look like %s', (kind, skin) => expect(skinFor(kind)).toBe(skin));
});

describe('hint line', () => {
  const base: HintInput = {
    saved: false, pending: false, ghostEligible: false, ghostVisible: false, ghostReady: false, rounds: 0,
    variantsOpen: false, picked: false, hasTurn: true, finished: false, otherRecipient: null,
  };
  it.each<[Partial<HintInput>, string | undefined]>([
    [{ saved: true, pending: true }, 'Это ваши заметки. Подсказка появится там, где ждут ответа.'],
    [{ pending: true, ghostEligible: true }, 'Отправлено. Посмотрим, что ответят.'],
    [{ ghostEligible: true, ghostVisible: true, ghostReady: true }, 'Нажмите Tab, чтобы вставить подсказку.'],
    [{ ghostEligible: true, ghostVisible: true }, 'Подсказка появится через секунду.'],
    [{ ghostEligible: true }, 'Нажмите на пустое поле сообщения. Это пример.'],
    [{ ghostEligible: true, rounds: 1 }, 'Ответьте ещё раз: нажмите на поле сообщения.'],
    [{ variantsOpen: true }, 'Выберите ответ, он встанет в поле.'],
    [{ picked: true }, 'Ответ в поле. Поправьте, если нужно, и нажмите Enter.'],
    [{ hasTurn: false, finished: true, otherRecipient: 'Ирине' }, 'Получилось! Теперь ответьте Ирине.'],
    [{ hasTurn: false, finished: true }, 'Получилось. Теперь попробуйте в своём чате.'],
    [{ hasTurn: false }, undefined],
  ])('%j', (state, text) => {
    expect(hintFor({ ...base, ...state })?.text).toBe(text);
  });
});

describe('composer formatting', () => {
  it.each([
    ['wraps a selection', { value: 'очень важно', start: 6, end: 11 }, '**', 'очень **важно**'],
    ['unwraps a wrapped selection', { value: 'очень **важно**', start: 6, end: 15 }, '**', 'очень важно'],
    ['unwraps markers around the selection', { value: 'очень **важно**', start: 8, end: 13 }, '**', 'очень важно'],
    ['inserts a placeholder word', { value: 'а ', start: 2, end: 2 }, '_', 'а _текст_'],
  ])('%s', (_name, edit, marker, value) => {
    expect(toggleMarker(edit, marker)?.value).toBe(value);
  });

  it('refuses a result over 2,000 characters', () => {
    const long = 'a'.repeat(1_999);
    expect(toggleMarker({ value: long, start: 0, end: 1 }, '**')).toBeNull();
    expect(toggleList({ value: long, start: 0, end: 0 })).toBeNull();
  });

  it('lists every selected line, and takes the marks off when all have them', () => {
    const listed = toggleList({ value: 'раз\nдва\nтри', start: 1, end: 5 });
    expect(listed?.value).toBe('- раз\n- два\nтри');
    expect(toggleList({ value: listed!.value, start: 0, end: 9 })?.value).toBe('раз\nдва\nтри');
  });

  it('renders bold, italic and lists without markup', () => {
    expect(blocks('**жирно** и _курсив_\n- один\n- два\nконец')).toEqual([
      { kind: 'text', lines: [[{ text: 'жирно', bold: true }, { text: ' и ' }, { text: 'курсив', italic: true }]] },
      { kind: 'list', items: [[{ text: 'один' }], [{ text: 'два' }]] },
      { kind: 'text', lines: [[{ text: 'конец' }]] },
    ]);
  });
});

describe('times', () => {
  const now = new Date(2026, 4, 20, 12, 0).getTime(); // a Wednesday
  it.each([
    [new Date(2026, 4, 20, 9, 5).getTime(), '09:05'],
    [new Date(2026, 4, 19, 23, 0).getTime(), 'вчера'],
    [new Date(2026, 4, 17, 10, 0).getTime(), 'вс'],
    [new Date(2026, 4, 10, 10, 0).getTime(), '10 мая'],
  ])('%i in the chat list reads %s', (at, text) => {
    expect(listTime(at, now)).toBe(text);
  });
});
