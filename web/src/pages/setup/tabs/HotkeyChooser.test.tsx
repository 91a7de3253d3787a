import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { setTransport } from '../../../bridge';
import type { HotkeyCheck } from '../../../commands';
import HotkeyChooser from './HotkeyChooser';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const CURRENT = 'control+alt+Space';
const INFO = { id: CURRENT, label: 'Ctrl+Alt+Space', options: [[CURRENT, 'Ctrl+Alt+Space'], ['alt+Period', 'Alt+.']] };
const TAKEN: HotkeyCheck = { id: CURRENT, label: 'Ctrl+Alt+Space', free: false, by: 'другим приложением', suggestion: ['alt+Period', 'Alt+.'] };

let container: HTMLDivElement;
let root: Root;
let asked: string[];

const settle = () => act(() => new Promise((r) => setTimeout(r, 10)));
const chip = (label: string) => [...container.querySelectorAll('button')].find((b) => b.textContent === label)!;

beforeEach(() => {
  localStorage.clear();
  asked = [];
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  setTransport(null);
});

it.each([
  ['the current hotkey again does nothing', null, 'Ctrl+Alt+Space', []],
  ['the current hotkey shown in conflict is checked and set again', TAKEN, 'Ctrl+Alt+Space', ['check_hotkey', 'set_hotkey']],
  ['another hotkey is checked and set', null, 'Alt+.', ['check_hotkey', 'set_hotkey']],
] as const)('choosing %s', async (_name, conflict, label, calls) => {
  setTransport({
    async invoke(name, args) {
      if (name === 'get_hotkey') return INFO;
      if (name === 'system_hotkey_conflicts') return [];
      if (name === 'hotkey_conflict') return conflict;
      asked.push(name);
      if (name === 'check_hotkey') return { ...TAKEN, id: args.id, free: true, by: null, suggestion: null };
      if (name === 'set_hotkey') return args.id === CURRENT ? 'Ctrl+Alt+Space' : 'Alt+.';
      throw 'not in this test';
    },
  });
  await act(async () => root.render(<HotkeyChooser compact />));
  await settle();
  await act(async () => chip(label).click());
  await settle();
  expect(asked).toEqual(calls);
  expect(chip(label).getAttribute('aria-pressed')).toBe('true');
  expect(container.querySelector('.st-conflict')).toBeNull();
});
