import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../bridge';
import Setup from './Setup';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

const answers: Record<string, unknown> = {
  permissions: { accessibility: true, screen: true },
  hotkey_conflict: null,
  autostart_status: 'disabled',
  inline_status: { enabled: true, debug: false, available: true, started: true },
  get_default_tone: 'confident',
  get_placement: 'menu',
  set_tone_labels: null,
};

const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));
const send = (payload: string) => window.__vuvo_receive!('setup-page', payload);
const button = (text: string) => [...container.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;
const restartGuide = () => button('Пройти заново').click();
const kindCards = () => container.querySelectorAll('#section-answers [data-kind]').length;

function showsNewScenario(): void {
  expect(container.querySelector<HTMLElement>('.st-settings')?.hidden).toBe(false);
  expect(container.querySelector('#section-tab-answers')?.getAttribute('aria-selected')).toBe('true');
  expect(kindCards()).toBeGreaterThan(0);
}

beforeEach(async () => {
  // jsdom lays nothing out and has no scrolling of elements into view.
  Element.prototype.scrollIntoView = () => undefined;
  localStorage.clear();
  localStorage.setItem('onboarded', '1');
  setTransport({
    async invoke(name) {
      if (Object.hasOwn(answers, name)) return answers[name];
      throw 'not in this test';
    },
  });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root.render(<Setup />));
  await settle();
  // One request already seen and its editor closed, so that a later one counts 1 again after the guide.
  await act(async () => send('new-scenario'));
  await settle();
  showsNewScenario();
  await act(async () => button('Отмена').click());
  expect(kindCards()).toBe(0);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  setTransport(null);
});

describe('a "new-scenario" request opens "Ответы" with a new scenario', () => {
  it.each([
    ['over the settings', [], false],
    ['over the history page', [() => send('history')], false],
    ['after the tray opened the access step', [() => send('access')], false],
    ['after "Пройти заново" opened the guide', [restartGuide], false],
    ['after the access step within the same render', [() => send('access')], true],
    ['after "Пройти заново" within the same render', [restartGuide], true],
  ] as const)('%s', async (_name, before, sameRender) => {
    if (sameRender) {
      await act(async () => {
        for (const step of before) step();
        send('new-scenario');
      });
    } else {
      for (const step of before) {
        await act(async () => step());
        await settle();
      }
      await act(async () => send('new-scenario'));
    }
    await settle();
    showsNewScenario();
  });

  it('but not once the guide has replaced it', async () => {
    await act(async () => send('new-scenario'));
    await act(async () => send('access'));
    await settle();
    expect(container.querySelector('.st-settings')).toBeNull();
    await act(async () => send('answers'));
    await settle();
    expect(container.querySelector('#section-tab-answers')?.getAttribute('aria-selected')).toBe('true');
    expect(kindCards()).toBe(0);
  });
});
