import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../../bridge';
import Setup from '../Setup';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Answers = Record<string, unknown>;
let calls: Array<[string, Record<string, unknown>]> = [];
let container: HTMLDivElement | null = null;
let root: Root | null = null;

function fakeCore(answers: Answers): void {
  const defaults: Answers = {
    permissions: { accessibility: true, screen: true },
    hotkey_conflict: null,
    autostart_status: 'disabled',
    inline_status: { enabled: true, debug: false, available: true, started: true },
  };
  const all = { ...defaults, ...answers };
  setTransport({
    async invoke(name, args) {
      calls.push([name, args]);
      if (Object.hasOwn(all, name)) return all[name];
      if (['finish_onboarding', 'set_default_tone', 'set_tone_labels', 'shell:window.hide'].includes(name)) return null;
      if (name === 'set_autostart') return args.enabled ? 'enabled' : 'disabled';
      throw 'not in this test';
    },
  });
}

async function show(): Promise<HTMLElement> {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root!.render(<Setup />));
  await settle();
  return container;
}

async function settle(ms = 30): Promise<void> {
  await act(() => new Promise((r) => setTimeout(r, ms)));
}

function button(text: string | RegExp): HTMLButtonElement {
  const found = [...container!.querySelectorAll('button')].find((b) =>
    typeof text === 'string' ? b.textContent?.trim() === text : text.test(b.textContent ?? ''),
  );
  if (!found) throw new Error(`no button ${text}: ${[...container!.querySelectorAll('button')].map((b) => b.textContent).join(' | ')}`);
  return found;
}

async function click(element: HTMLElement): Promise<void> {
  await act(async () => element.click());
  await settle();
}

async function type(input: HTMLInputElement, value: string): Promise<void> {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const heading = () => container!.querySelector('h1')?.textContent;

beforeEach(() => {
  localStorage.clear();
  calls = [];
});

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  container = null;
  setTransport(null);
});

describe('onboarding finish', () => {
  it.each([
    ['autostart already on, box left checked: no choice, the core closes', 'enabled', true, true, []],
    ['autostart on, box unchecked: switched off, the page hides the window', 'enabled', false, false, [false]],
    ['autostart off, box left checked: switched on', 'disabled', true, false, [true]],
    ['autostart unreadable: no box and no choice', 'unavailable', null, true, []],
  ] as const)('%s', async (_name, status, checked, close, switched) => {
    fakeCore({ autostart_status: status });
    localStorage.setItem('onboarding_step', 'done');
    await show();
    expect(heading()).toBe('Откройте свой чат');
    const box = container!.querySelector<HTMLInputElement>('.ob-autostart input');
    expect(box === null).toBe(checked === null);
    if (box && box.checked !== checked) await click(box);
    await click(button('Перейти к своим чатам'));
    expect(calls.filter(([n]) => n === 'finish_onboarding')).toEqual([['finish_onboarding', { close }]]);
    expect(calls.filter(([n]) => n === 'set_autostart').map(([, a]) => a.enabled)).toEqual(switched);
    expect(calls.some(([n]) => n === 'shell:window.hide')).toBe(switched.length > 0);
    expect(localStorage.getItem('onboarded')).toBe('1');
    expect(localStorage.getItem('onboarding_step')).toBeNull();
    expect(heading()).toBe('Настройки');
  });

  it('a failed switch of autostart opens the settings at "Приложение" with the notice', async () => {
    fakeCore({});
    setTransport({
      async invoke(name, args) {
        calls.push([name, args]);
        if (name === 'set_autostart') throw 'Не удалось изменить автозапуск: 5';
        const answers: Answers = { permissions: { accessibility: true, screen: true }, autostart_status: 'disabled', hotkey_conflict: null };
        if (Object.hasOwn(answers, name)) return answers[name];
        if (name === 'finish_onboarding') return null;
        throw 'not in this test';
      },
    });
    localStorage.setItem('onboarding_step', 'done');
    await show();
    await click(button('Перейти к своим чатам'));
    expect(container!.querySelector('#section-tab-app')?.getAttribute('aria-selected')).toBe('true');
    expect(container!.querySelector('#section-app')?.textContent).toContain(
      'Не удалось включить запуск при входе. Попробуйте ещё раз переключателем ниже.',
    );
  });

  it('a hotkey taken with the suggestions off waits for another hotkey', async () => {
    fakeCore({
      hotkey_conflict: { id: 'a', label: 'Ctrl+Alt+Space', free: false, by: 'Другое', suggestion: null },
      inline_status: { enabled: false, debug: false, available: true, started: true },
    });
    localStorage.setItem('onboarding_step', 'done');
    await show();
    const finish = button('Выберите сочетание');
    expect(finish.disabled).toBe(true);
    expect(container!.textContent).toContain('Сочетание занято другим приложением. Выберите другое, чтобы вызывать Vuvodidizo.');
    expect(container!.textContent).toContain('Сейчас выключена. Включить можно в меню ••• → «Автоподсказки в поле ввода».');
  });
});

describe('onboarding steps', () => {
  it('"Сразу попробовать" with an unnamed own scenario tries the colleagues chat and returns to the first step', async () => {
    fakeCore({});
    await show();
    expect(heading()).toBe('С кем вы чаще переписываетесь?');
    await click(button(/Свой сценарий/));
    expect(button(/Подобрать стиль/).disabled).toBe(true);
    await click(button('Сразу попробовать'));
    expect(container!.querySelector('textarea')?.getAttribute('aria-label')).toBe('Сообщение Алексею');
    expect(localStorage.getItem('writing_scenarios_v1')).toBeNull();
    await click(button('← Назад'));
    expect(heading()).toBe('С кем вы чаще переписываетесь?');
  });

  it('the style wishes keep what is typed and are saved with every change', async () => {
    fakeCore({});
    await show();
    await click(button(/С друзьями/));
    await click(button(/Подобрать стиль/));
    expect(heading()).toBe('Как вы пишете?');
    await click(button(/Свои пожелания/));
    const input = container!.querySelector<HTMLInputElement>('.ob-wishes input')!;
    await type(input, 'без ');
    expect(input.value).toBe('без ');
    await type(input, 'без эмодзи');
    expect(input.value).toBe('без эмодзи');
    expect(JSON.parse(localStorage.getItem('writing_scenarios_v1')!)[0].instructions).toBe('без эмодзи');
  });

  it('a failed access check shows its line and the recheck button', async () => {
    fakeCore({});
    setTransport({
      async invoke(name, args) {
        calls.push([name, args]);
        if (name === 'permissions') throw 'нет ответа';
        throw 'not in this test';
      },
    });
    localStorage.setItem('onboarded', '1');
    await show();
    expect(heading()).toBe('Теперь в ваших чатах');
    expect(container!.textContent).toContain('Не удалось проверить доступ. Перезапустите Vuvodidizo и повторите проверку.');
    await click(button('Повторить проверку'));
    expect(container!.textContent).toContain('Не удалось проверить доступ. Перезапустите Vuvodidizo и попробуйте ещё раз.');
  });
});
