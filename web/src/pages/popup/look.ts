// The pop-up's two looks and the texts that depend on them: the look setting shared with the
// settings window, the width and placement sent to `fit`, the key labels of the variants and the
// reading of digit keys (by physical key with Alt, so a Cyrillic layout picks as well as a Latin one).

import { plural } from '../../plural';
import { KEYS, readText, writeText } from '../../service/storage';

export type PopupLook = 'compact' | 'classic';

export const POPUP_LOOK_CHANGED = 'popup-look-changed';

export const POPUP_LOOKS: ReadonlyArray<{ id: PopupLook; name: string; description: string }> = [
  { id: 'compact', name: 'Компактный', description: 'Список ответов над полем ввода, клавиши Alt+1 - Alt+3' },
  { id: 'classic', name: 'Классический', description: 'Карточка со сценарием, тоном и подсказками' },
];

export function readPopupLook(): PopupLook {
  try {
    return readText(KEYS.popupLook) === 'classic' ? 'classic' : 'compact';
  } catch {
    return 'compact';
  }
}

export function setPopupLook(look: PopupLook): void {
  writeText(KEYS.popupLook, look);
  window.dispatchEvent(new Event(POPUP_LOOK_CHANGED));
}

export function popupWidth(look: PopupLook): number {
  return look === 'compact' ? 460 : 380;
}

/** The label of variant `index` (0-based). */
export function variantKeyLabel(look: PopupLook, index: number): string {
  return look === 'compact' ? `Alt+${index + 1}` : String(index + 1);
}

export interface DigitKey {
  key: string;
  code: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

/** The 0-based variant index a key press asks for, or null; `max` is the number of choices. */
export function variantIndexFromKey(event: DigitKey, max: number): number | null {
  if (event.ctrlKey || event.metaKey) return null;
  let digit: number;
  if (event.altKey) {
    const match = /^Digit([1-9])$/.exec(event.code);
    if (!match) return null;
    digit = Number(match[1]);
  } else {
    if (!/^[1-9]$/.test(event.key)) return null;
    digit = Number(event.key);
  }
  return digit >= 1 && digit <= max ? digit - 1 : null;
}

export const TONES: ReadonlyArray<{ id: string; name: string }> = [
  { id: 'confident', name: 'Уверенно' },
  { id: 'calm', name: 'Спокойно' },
  { id: 'short', name: 'Коротко' },
  { id: 'humor', name: 'С юмором' },
  { id: 'flirt', name: 'Флирт' },
  { id: 'work', name: 'Рабочий' },
];

export function toneName(id: string): string | null {
  return TONES.find((tone) => tone.id === id)?.name ?? null;
}

const CLASSIC_PREFIXES: Record<string, string> = {
  improve: 'Улучшаем: ',
  improve_draft: 'Улучшаем черновик: ',
  field: 'Заполняем поле: ',
  reply: 'Ответ на: ',
  hover: 'На сообщение под курсором: ',
  cloud_ocr: 'Ответ на: ',
};

export const RECOGNIZING_TEXT = 'Распознаю переписку…';

/** The field note's shown text and tooltip; null when the look shows none for this mode. */
export function fieldNoteText(look: PopupLook, mode: string, text: string): { text: string; title: string } | null {
  if (look === 'classic') return { text: (CLASSIC_PREFIXES[mode] ?? 'Отвечаю на: ') + text, title: text };
  if (mode === 'selection') return null;
  if (mode === 'improve') return { text: 'Заменит выделенный текст', title: text };
  if (mode === 'improve_draft') return { text: 'Заменит черновик', title: text };
  if (mode === 'field') return { text: 'Заполнит поле: ' + text, title: text };
  return { text: 'Отвечаю на: ' + text, title: text };
}

export interface SummaryParts {
  messages: number;
  scenario: string;
  profile: boolean;
  supportBrain: string | null;
  style: boolean;
  samples: number;
  memory: number;
  telegram: number;
  pinned: number;
  aiChats: number;
  chats: boolean;
  chatsFound: number | null;
}

const EXCERPTS = ['выдержка', 'выдержки', 'выдержек'] as const;

/** The classic look's line of what the answer took into account; empty when there is nothing to say. */
export function contextLine(summary: SummaryParts): string {
  const parts: string[] = [];
  const count = (n: number, forms: readonly [string, string, string]) => `${n} ${plural(n, forms)}`;
  if (summary.messages > 1) parts.push(`переписка (${count(summary.messages, ['сообщение', 'сообщения', 'сообщений'])})`);
  if (summary.scenario) parts.push(`сценарий «${summary.scenario}»`);
  if (summary.profile) parts.push('профиль');
  if (summary.supportBrain) parts.push(`знания продукта «${summary.supportBrain}»`);
  if (summary.style) parts.push('манера письма');
  if (summary.samples > 0) parts.push(`${count(summary.samples, ['пример', 'примера', 'примеров'])} ваших сообщений`);
  if (summary.memory > 0) parts.push(`${count(summary.memory, ['факт', 'факта', 'фактов'])} из памяти`);
  if (summary.telegram > 0) parts.push(`${count(summary.telegram, EXCERPTS)} из Telegram`);
  if (summary.pinned > 0) parts.push(`${count(summary.pinned, EXCERPTS)} из закреплённого чата`);
  if (summary.aiChats > 0) parts.push(`${count(summary.aiChats, EXCERPTS)} из чатов с Claude и Codex`);
  let line = '';
  if (parts.length > 0) line = 'Учтено: ' + (summary.messages === 1 ? 'сообщение, ' : '') + parts.join(', ') + '.';
  else if (summary.messages >= 1) line = 'Учтено только само сообщение.';
  if (summary.chats && summary.chatsFound === 0) {
    line = (line ? line + ' ' : '') + 'В чатах с Claude и Codex ничего по теме не нашлось.';
  }
  return line;
}

/** The summon hotkey's label as the settings pages last stored it. */
export function currentHotkeyLabel(): string {
  try {
    return readText(KEYS.hotkeyLabel) ?? 'Ctrl+Alt+Space';
  } catch {
    return 'Ctrl+Alt+Space';
  }
}
