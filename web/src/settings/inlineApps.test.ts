import { expect, it } from 'vitest';
import type { InlineNotice, InlineRuntimeStatus } from '../commands';
import { inlineSwitchView, shownAppGroups } from './inlineApps';

it('shows installed or switched-off known apps by group, then the other switched-off ones', () => {
  const groups = shownAppGroups(new Set(['telegram', 'notepad']), [
    { bundle: 'chatgpt', name: 'ChatGPT' },
    { bundle: 'obsidian', name: 'Obsidian' },
  ]);
  expect(groups).toEqual([
    { title: 'Мессенджеры', rows: [{ bundle: 'Telegram', name: 'Telegram Desktop', on: true }] },
    { title: 'Ассистенты и код', rows: [{ bundle: 'ChatGPT', name: 'ChatGPT / Codex', on: false }] },
    { title: 'Текст и почта', rows: [{ bundle: 'notepad', name: 'Блокнот', on: true }] },
    { title: 'Выключены раньше', rows: [{ bundle: 'obsidian', name: 'Obsidian', on: false }] },
  ]);
});

it('lists nothing for apps neither installed nor switched off', () => {
  expect(shownAppGroups(new Set(['obsidian']), [])).toEqual([]);
});

it('says plainly when the desktop cannot host inline suggestions and asks for a restart only after a failed start', () => {
  const status = (available: boolean, enabled = true): InlineRuntimeStatus => ({ enabled, debug: false, available, started: true });
  const notice = (kind: string): InlineNotice => ({ kind, title: '', detail: '', app: '', bundle: '', excluded: false, retry: false });
  const cases: Array<[string, InlineRuntimeStatus | null, InlineNotice | null, ReturnType<typeof inlineSwitchView>]> = [
    ['running', status(true), notice('idle'), { sub: 'Tab вставляет, Esc убирает', checked: true, disabled: false }],
    ['switched off', status(true, false), notice('disabled'), { sub: 'Tab вставляет, Esc убирает', checked: false, disabled: false }],
    ['not read yet', null, null, { sub: 'Tab вставляет, Esc убирает', checked: true, disabled: true }],
    ['failed start', status(false), notice('error'), { sub: 'Не удалось запустить автоподсказки. Перезапустите приложение', checked: true, disabled: true }],
    ['desktop without them', status(false), notice('unavailable'), { sub: 'Недоступны на этом рабочем столе', checked: false, disabled: true }],
  ];
  for (const [name, s, n, view] of cases) expect(inlineSwitchView(s, n), name).toEqual(view);
});
