import { expect, it } from 'vitest';
import { shownAppGroups } from './inlineApps';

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
