import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { setTransport } from '../../../bridge';
import { DEFAULT_PROFILE } from '../../../personal/profile';
import type { TabProps } from '../tabProps';
import AppTab from './App';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const props: TabProps = {
  roles: [], profile: { ...DEFAULT_PROFILE }, onProfileChange: () => undefined, newScenario: 0, hotkeysFocus: 0,
  onRestartOnboarding: () => undefined, onClose: () => undefined, onHistory: () => undefined,
};

let container: HTMLDivElement;
let root: Root;
// What `autostart_status` answers next: a status, or an Error for a failed call.
let status: string | Error;

const settle = () => act(() => new Promise((r) => setTimeout(r, 10)));
const autostart = () => container.querySelector<HTMLInputElement>('#autostart');
const row = () => (autostart() ? { checked: autostart()!.checked } : 'hidden');
async function focusWindow() {
  await act(async () => window.__vuvo_receive!('shell:focus', null));
  await settle();
}

beforeEach(async () => {
  localStorage.clear();
  setTransport({
    async invoke(name) {
      if (name === 'autostart_status') {
        if (status instanceof Error) throw status.message;
        return status;
      }
      if (name === 'get_placement') return 'menu';
      if (name === 'inline_status') return { enabled: true, debug: false, available: true, started: true };
      throw 'not in this test';
    },
  });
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
  ['enabled', { checked: true }],
  ['disabled', { checked: false }],
  ['unavailable', 'hidden'],
  [new Error('Не удалось прочитать автозапуск'), 'hidden'],
] as const)('the autostart row for the status %s', async (answer, shown) => {
  status = answer;
  await act(async () => root.render(<AppTab {...props} />));
  await settle();
  expect(row()).toEqual(shown);
  expect(container.textContent?.includes('Запускать при входе в систему')).toBe(shown !== 'hidden');
});

it('the autostart row follows the status read again on focus, keeping it when the read fails', async () => {
  status = 'enabled';
  await act(async () => root.render(<AppTab {...props} />));
  await settle();
  expect(row()).toEqual({ checked: true });
  status = 'unavailable';
  await focusWindow();
  expect(row()).toBe('hidden');
  status = 'disabled';
  await focusWindow();
  expect(row()).toEqual({ checked: false });
  status = new Error('нет ответа');
  await focusWindow();
  expect(row()).toEqual({ checked: false });
});
