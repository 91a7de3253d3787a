// The training chat's rules without a DOM: the skins, the prepared chats, how a sent text picks
// its branch of the reply tree, how long the contact types, the hint line and the composer's
// formatting keys.
import type { ScenarioKindId } from '../../../personal/scenarios';
import { TRAINING_DIALOGUES } from '../../../personal/training';

export type Skin = 'mattermost' | 'telegram' | 'whatsapp' | 'vk';
export type Three<T> = readonly [T, T, T];

export interface Turn {
  replies: Three<string>;
  answers: Three<string>;
  next?: Three<Turn>;
}

export interface ChatLine {
  from: 'in' | 'out';
  text: string;
  minutesAgo: number;
}

export interface Chat {
  id: string;
  name: string;
  /** The name in the dative case: "Сообщение Марине". */
  recipient: string;
  tint?: string;
  unread?: number;
  saved?: boolean;
  lines: readonly ChatLine[];
  turn?: Turn;
}

export const DRAFT_LIMIT = 2_000;
export const GHOST_DELAY_MS = 1_500;
export const TYPING_START_MS = 1_500;
export const READ_AFTER_MS = 900;
export const HINT_FADE_MS = 260;
export const EMOJI = ['👍', '🙌', '😊', '❤️', '👀'] as const;

export function skinFor(kind: ScenarioKindId): Skin {
  switch (kind) {
    case 'colleagues':
      return 'mattermost';
    case 'clients':
    case 'support':
    case 'sales':
      return 'whatsapp';
    case 'projects':
      return 'vk';
    default:
      return 'telegram';
  }
}

export type HeaderIcon = 'search' | 'phone' | 'more' | 'video';

export const SKINS: Readonly<Record<Exclude<Skin, 'mattermost'>, { app: string; placeholder: string; icons: readonly HeaderIcon[] }>> = {
  telegram: { app: 'Telegram', placeholder: 'Написать сообщение…', icons: ['search', 'phone', 'more'] },
  whatsapp: { app: 'WhatsApp', placeholder: 'Введите сообщение', icons: ['video', 'search'] },
  vk: { app: 'ВКонтакте', placeholder: 'Напишите сообщение…', icons: ['phone', 'search', 'more'] },
};

export function composerPlaceholder(skin: Skin, chat: Chat): string {
  return skin === 'mattermost' ? 'Написать ' + chat.recipient + '…' : SKINS[skin].placeholder;
}

const MAIN_CONTACTS: Readonly<Record<Skin, { id: string; name: string; recipient: string; tint: string }>> = {
  mattermost: { id: 'main', name: 'Алексей Смирнов', recipient: 'Алексею', tint: 'linear-gradient(135deg, #5b8def, #2f5fc4)' },
  telegram: { id: 'main', name: 'Марина', recipient: 'Марине', tint: 'linear-gradient(135deg, #ff8a65, #e0527a)' },
  whatsapp: { id: 'main', name: 'Ольга Петрова', recipient: 'Ольге', tint: 'linear-gradient(135deg, #4fc3a1, #1f8f6e)' },
  vk: { id: 'main', name: 'Дмитрий Орлов', recipient: 'Дмитрию', tint: 'linear-gradient(135deg, #7986cb, #3f51b5)' },
};

const DEMO_CHATS: Readonly<Record<Skin, readonly Chat[]>> = {
  mattermost: [
    {
      id: 'irina',
      name: 'Ирина Ковалёва',
      recipient: 'Ирине',
      tint: 'linear-gradient(135deg, #f6a35b, #e0702f)',
      unread: 1,
      lines: [{ from: 'in', text: 'Созвон по релизу переносим на 16:00, удобно?', minutesAgo: 24 }],
      turn: {
        replies: ['Да, удобно', 'В 16 не смогу, давай в 17', 'А что случилось?'],
        answers: ['Отлично, до встречи', 'Хорошо, перенесу на 17', 'Заказчик попросил сдвинуть'],
      },
    },
    {
      id: 'team',
      name: 'Команда разработки',
      recipient: 'команде',
      tint: 'linear-gradient(135deg, #9e9e9e, #616161)',
      lines: [{ from: 'in', text: 'Сборка 3.2 ушла на тестирование', minutesAgo: 180 }],
    },
  ],
  telegram: [
    {
      id: 'saved',
      name: 'Избранное',
      recipient: 'в Избранное',
      tint: 'linear-gradient(135deg, #64b5f6, #1e88e5)',
      saved: true,
      lines: [{ from: 'out', text: 'Купить билеты на концерт', minutesAgo: 1500 }],
    },
    {
      id: 'anton',
      name: 'Антон',
      recipient: 'Антону',
      tint: 'linear-gradient(135deg, #81c784, #388e3c)',
      unread: 2,
      lines: [
        { from: 'in', text: 'Привет!', minutesAgo: 42 },
        { from: 'in', text: 'Ты завтра на футбол идёшь?', minutesAgo: 41 },
      ],
      turn: {
        replies: ['Иду, во сколько сбор?', 'Завтра не получится, в другой раз', 'А кто ещё будет?'],
        answers: ['В семь у входа', 'Жаль, ладно', 'Вся наша компания'],
      },
    },
  ],
  whatsapp: [
    {
      id: 'sergey',
      name: 'Сергей',
      recipient: 'Сергею',
      tint: 'linear-gradient(135deg, #ffb74d, #f57c00)',
      unread: 1,
      lines: [{ from: 'in', text: 'Добрый день! Счёт за март можно продублировать?', minutesAgo: 35 }],
      turn: {
        replies: ['Конечно, отправлю сегодня', 'Сегодня не успею, пришлю завтра утром', 'На какую почту прислать?'],
        answers: ['Спасибо!', 'Хорошо, жду', 'buh@example.com'],
      },
    },
    {
      id: 'office',
      name: 'Офис',
      recipient: 'в чат офиса',
      tint: 'linear-gradient(135deg, #a1887f, #6d4c41)',
      lines: [{ from: 'in', text: 'Завтра доставка воды с 10 до 12', minutesAgo: 300 }],
    },
  ],
  vk: [
    {
      id: 'katya',
      name: 'Катя',
      recipient: 'Кате',
      tint: 'linear-gradient(135deg, #f48fb1, #d81b60)',
      unread: 1,
      lines: [{ from: 'in', text: 'Скинешь фотки с выходных?', minutesAgo: 18 }],
      turn: {
        replies: ['Да, вечером скину', 'Сейчас не могу, позже', 'Какие именно?'],
        answers: ['Жду!', 'Хорошо', 'Все, где мы у озера'],
      },
    },
    {
      id: 'igor',
      name: 'Игорь',
      recipient: 'Игорю',
      tint: 'linear-gradient(135deg, #90a4ae, #546e7a)',
      lines: [{ from: 'out', text: 'Договорились, спасибо!', minutesAgo: 2900 }],
    },
  ],
};

/** The chat list of a skin: the main chat from the kind's prepared dialogue, then the demo chats. */
export function chatsFor(kind: ScenarioKindId): Chat[] {
  const skin = skinFor(kind);
  const dialogue = TRAINING_DIALOGUES[kind];
  const contact = MAIN_CONTACTS[skin];
  const main: Chat = {
    ...contact,
    unread: 1,
    lines: [
      { from: 'in', text: dialogue.history[0], minutesAgo: 9 },
      { from: 'out', text: dialogue.history[1], minutesAgo: 6 },
      { from: 'in', text: dialogue.message, minutesAgo: 1 },
    ],
    turn: { ...dialogue.turn, next: dialogue.next },
  };
  return [main, ...DEMO_CHATS[skin]];
}

/** The turn reached along `path`; null past the tree's end. */
export function turnAt(turn: Turn | undefined, path: readonly number[]): Turn | null {
  let current: Turn | undefined = turn;
  for (const branch of path) current = current?.next?.[branch];
  return current ?? null;
}

// ── Branch of a sent text ───────────────────────────────────────────────────────────────────

/** Lower-cased, every run of non-letters and non-digits one blank, trimmed, 12 characters. */
export function replyKey(text: string): string {
  const folded = text.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, ' ').trim();
  return [...folded].slice(0, 12).join('');
}

// Refusals as whole words: "нет" (not "нет проблем", "нет вопросов", "нет возражений"),
// "не смогу" and the like, "пас", "позже", "в другой раз".
const REFUSAL =
  /(?<!\p{L})(?:нет(?! (?:проблем|вопрос|возраж))|не (?:смогу|могу|получится|успею|возьму)|пас|позже|в другой раз)(?!\p{L})/iu;

export function classifyReply(text: string, picked: number | null, pickedText: string | null): number {
  if (picked !== null && pickedText !== null && replyKey(text) === replyKey(pickedText)) return picked;
  if (REFUSAL.test(text)) return 1;
  if (picked !== null) return picked;
  return text.trim().endsWith('?') ? 2 : 0;
}

export function typingMs(text: string): number {
  return Math.min(2_600, Math.max(1_100, 700 + 28 * [...text].length));
}

// ── Hint line ───────────────────────────────────────────────────────────────────────────────

export interface HintInput {
  saved: boolean;
  pending: boolean;
  ghostEligible: boolean;
  ghostVisible: boolean;
  ghostReady: boolean;
  rounds: number;
  variantsOpen: boolean;
  picked: boolean;
  hasTurn: boolean;
  finished: boolean;
  /** The recipient form of another chat that still waits for a reply. */
  otherRecipient: string | null;
}

export type HintKind = 'plain' | 'tab' | 'done';

export function hintFor(h: HintInput): { text: string; kind: HintKind } | null {
  if (h.saved) return { text: 'Это ваши заметки. Подсказка появится там, где ждут ответа.', kind: 'plain' };
  if (h.pending) return { text: 'Отправлено. Посмотрим, что ответят.', kind: 'plain' };
  if (h.ghostEligible) {
    if (h.ghostVisible) {
      return h.ghostReady
        ? { text: 'Нажмите Tab, чтобы вставить подсказку.', kind: 'tab' }
        : { text: 'Подсказка появится через секунду.', kind: 'plain' };
    }
    return h.rounds > 0
      ? { text: 'Ответьте ещё раз: нажмите на поле сообщения.', kind: 'plain' }
      : { text: 'Нажмите на пустое поле сообщения. Это пример.', kind: 'plain' };
  }
  if (h.variantsOpen && !h.picked) return { text: 'Выберите ответ, он встанет в поле.', kind: 'plain' };
  if (h.picked && h.hasTurn) return { text: 'Ответ в поле. Поправьте, если нужно, и нажмите Enter.', kind: 'plain' };
  if (h.finished) {
    return h.otherRecipient !== null
      ? { text: 'Получилось! Теперь ответьте ' + h.otherRecipient + '.', kind: 'done' }
      : { text: 'Получилось. Теперь попробуйте в своём чате.', kind: 'done' };
  }
  return null;
}

// ── Composer formatting ─────────────────────────────────────────────────────────────────────

export interface Edit {
  value: string;
  start: number;
  end: number;
}

const PLACEHOLDER_WORD = 'текст';

/** Wraps the selection in `marker`, or unwraps it when it already carries it; null over the limit. */
export function toggleMarker(edit: Edit, marker: string): Edit | null {
  const { value, start, end } = edit;
  const selected = value.slice(start, end);
  let next: Edit;
  if (selected.length >= 2 * marker.length && selected.startsWith(marker) && selected.endsWith(marker)) {
    const inner = selected.slice(marker.length, selected.length - marker.length);
    next = { value: value.slice(0, start) + inner + value.slice(end), start, end: start + inner.length };
  } else if (value.slice(start - marker.length, start) === marker && value.slice(end, end + marker.length) === marker && start >= marker.length) {
    next = {
      value: value.slice(0, start - marker.length) + selected + value.slice(end + marker.length),
      start: start - marker.length,
      end: end - marker.length,
    };
  } else {
    const inner = selected === '' ? PLACEHOLDER_WORD : selected;
    next = {
      value: value.slice(0, start) + marker + inner + marker + value.slice(end),
      start: start + marker.length,
      end: start + marker.length + inner.length,
    };
  }
  return next.value.length > DRAFT_LIMIT ? null : next;
}

/** Puts "- " before every selected line, or takes it off when all of them have it. */
export function toggleList(edit: Edit): Edit | null {
  const { value, start, end } = edit;
  const from = value.lastIndexOf('\n', start - 1) + 1;
  const lineEnd = value.indexOf('\n', end);
  const to = lineEnd === -1 ? value.length : lineEnd;
  const lines = value.slice(from, to).split('\n');
  const all = lines.every((l) => l.startsWith('- '));
  const changed = lines.map((l) => (all ? l.slice(2) : '- ' + l)).join('\n');
  const next = { value: value.slice(0, from) + changed + value.slice(to), start: from, end: from + changed.length };
  return next.value.length > DRAFT_LIMIT ? null : next;
}

// ── Message text ────────────────────────────────────────────────────────────────────────────

export type Span = { text: string; bold?: boolean; italic?: boolean };
export type Block = { kind: 'text'; lines: Span[][] } | { kind: 'list'; items: Span[][] };

/** Bold between double asterisks, italic between underscores. */
export function spans(line: string): Span[] {
  const out: Span[] = [];
  const pattern = /\*\*(.+?)\*\*|_(.+?)_/gu;
  let at = 0;
  for (const m of line.matchAll(pattern)) {
    if (m.index > at) out.push({ text: line.slice(at, m.index) });
    out.push(m[1] !== undefined ? { text: m[1], bold: true } : { text: m[2], italic: true });
    at = m.index + m[0].length;
  }
  if (at < line.length) out.push({ text: line.slice(at) });
  return out;
}

/** Runs of lines starting with "- " become lists; the rest stay lines of text. */
export function blocks(text: string): Block[] {
  const out: Block[] = [];
  for (const line of text.split('\n')) {
    const item = line.startsWith('- ');
    const last = out[out.length - 1];
    if (item) {
      if (last?.kind === 'list') last.items.push(spans(line.slice(2)));
      else out.push({ kind: 'list', items: [spans(line.slice(2))] });
    } else if (last?.kind === 'text') last.lines.push(spans(line));
    else out.push({ kind: 'text', lines: [spans(line)] });
  }
  return out;
}

// ── Times ───────────────────────────────────────────────────────────────────────────────────

const WEEKDAYS = ['вс', 'пн', 'вт', 'ср', 'чт', 'пт', 'сб'];
const MONTHS = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];
const DAY_MS = 86_400_000;

export function clock(at: number): string {
  const d = new Date(at);
  return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
}

function dayStart(at: number): number {
  const d = new Date(at);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

function daysBefore(at: number, now: number): number {
  return Math.round((dayStart(now) - dayStart(at)) / DAY_MS);
}

/** The chat list's time: today's clock, "вчера", a weekday within a week, else day and month. */
export function listTime(at: number, now: number): string {
  const days = daysBefore(at, now);
  if (days <= 0) return clock(at);
  if (days === 1) return 'вчера';
  if (days < 7) return WEEKDAYS[new Date(at).getDay()];
  const d = new Date(at);
  return d.getDate() + ' ' + MONTHS[d.getMonth()];
}

export function dateSeparator(at: number, now: number): string {
  const days = daysBefore(at, now);
  if (days <= 0) return 'Сегодня';
  if (days === 1) return 'Вчера';
  const d = new Date(at);
  return d.getDate() + ' ' + MONTHS[d.getMonth()];
}
