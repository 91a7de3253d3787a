// The inline settings without the DOM: the applications of "Где подсказывать" (the known ones by
// group, and which rows to show given what is installed and what the user switched off), the
// status line's tone and the row of the inline switch.

import type { ExcludedApp, InlineNotice, InlineRuntimeStatus } from '../commands';

export interface AppGroup {
  title: string;
  apps: ReadonlyArray<[process: string, name: string]>;
}

export const INLINE_APP_GROUPS: readonly AppGroup[] = [
  {
    title: 'Мессенджеры',
    apps: [
      ['Telegram', 'Telegram Desktop'], ['Discord', 'Discord'], ['WhatsApp', 'WhatsApp'], ['slack', 'Slack'],
      ['Mattermost', 'Mattermost'], ['ms-teams', 'Microsoft Teams'], ['Signal', 'Signal'], ['TrueConf', 'TrueConf'],
    ],
  },
  {
    title: 'Браузеры',
    apps: [
      ['chrome', 'Google Chrome'], ['msedge', 'Microsoft Edge'], ['firefox', 'Firefox'], ['browser', 'Яндекс Браузер'],
      ['brave', 'Brave'], ['opera', 'Opera'], ['vivaldi', 'Vivaldi'],
    ],
  },
  { title: 'Ассистенты и код', apps: [['ChatGPT', 'ChatGPT / Codex'], ['Codex', 'Codex'], ['Cursor', 'Cursor']] },
  { title: 'Текст и почта', apps: [['notepad', 'Блокнот'], ['OUTLOOK', 'Outlook'], ['thunderbird', 'Thunderbird']] },
];

export const KNOWN_BUNDLES: readonly string[] = INLINE_APP_GROUPS.flatMap((g) => g.apps.map(([process]) => process));

export interface AppRow {
  bundle: string;
  name: string;
  on: boolean;
}

export interface ShownGroup {
  title: string;
  rows: AppRow[];
}

/** The groups to show: known apps that are installed or switched off, then the other switched-off ones. */
export function shownAppGroups(installed: ReadonlySet<string>, excluded: readonly ExcludedApp[]): ShownGroup[] {
  const off = new Set(excluded.map((app) => app.bundle.toLowerCase()));
  const known = new Set(KNOWN_BUNDLES.map((b) => b.toLowerCase()));
  const groups: ShownGroup[] = [];
  for (const group of INLINE_APP_GROUPS) {
    const rows = group.apps
      .filter(([process]) => installed.has(process.toLowerCase()) || off.has(process.toLowerCase()))
      .map(([process, name]) => ({ bundle: process, name, on: !off.has(process.toLowerCase()) }));
    if (rows.length > 0) groups.push({ title: group.title, rows });
  }
  const others = excluded
    .filter((app) => !known.has(app.bundle.toLowerCase()))
    .map((app) => ({ bundle: app.bundle, name: app.name || app.bundle, on: false }));
  if (others.length > 0) groups.push({ title: 'Выключены раньше', rows: others });
  return groups;
}

export type NoticeTone = 'calm' | 'warning' | 'muted';

export function noticeTone(kind: string): NoticeTone {
  if (['idle', 'ready', 'preparing', 'inserting'].includes(kind)) return 'calm';
  if (['permission', 'offline', 'slow', 'server', 'clipboard', 'no-reply'].includes(kind)) return 'warning';
  return 'muted';
}

export interface InlineSwitchView {
  sub: string;
  checked: boolean;
  disabled: boolean;
}

/**
 * The row "Автоподсказки в поле ввода": its sub-line and switch. A desktop that cannot host the
 * suggestions is said so plainly and shows them off, whatever the user's switch holds; a runtime
 * that failed to start may come up after a restart.
 */
export function inlineSwitchView(status: InlineRuntimeStatus | null, notice: InlineNotice | null): InlineSwitchView {
  if (notice?.kind === 'unavailable') return { sub: 'Недоступны на этом рабочем столе', checked: false, disabled: true };
  return {
    sub: status?.started && !status.available ? 'Не удалось запустить автоподсказки. Перезапустите приложение' : 'Tab вставляет, Esc убирает',
    checked: status?.enabled !== false,
    disabled: status?.available !== true,
  };
}
