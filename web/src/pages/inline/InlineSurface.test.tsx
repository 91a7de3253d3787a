import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../bridge';
import InlineSurface, { GhostText, fitGhostFont, startSurface, type GhostRender, type Measure } from './InlineSurface';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let calls: Array<[string, unknown]>;
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  calls = [];
  setTransport({ invoke: async (name, args) => (calls.push([name, args]), null) });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  setTransport(null);
});

/** Glyphs whose ink is 0.7 of the size tall, 0.72 above the baseline; `tried` records the sizes. */
function linear(ratio = 0.7): { measure: Measure; tried: number[] } {
  const tried: number[] = [];
  return { tried, measure: (_text, size) => (tried.push(size), { height: size * ratio, ascent: size * 0.72 }) };
}

describe('font fitting', () => {
  it('finds the size whose glyphs are as tall as the placeholder, with its baseline', () => {
    const { measure } = linear();
    expect(fitGhostFont(16, 14, 3, 'Сообщение', measure)).toEqual({ size: 20, baseline: 3 + 20 * 0.72 });
  });

  it('measures nothing more when the start size is already within 0.25 px', () => {
    const { measure, tried } = linear();
    const fit = fitGhostFont(20, 14.2, 0, 'Hx', measure);
    expect(fit?.size).toBe(20);
    expect(fit?.baseline).toBeCloseTo(14.4);
    expect(tried).toEqual([20]);
  });

  it.each([
    ['below 8', 2, 8],
    ['above 96', 140, 96],
  ])('measures a size %s at the bound', (_name, target, bound) => {
    const { measure, tried } = linear(1);
    expect(fitGhostFont(16, target, 0, 'Hx', measure)?.size).toBe(bound);
    expect(tried[1]).toBe(bound);
  });

  it('keeps the start size when no tried size comes closer', () => {
    // Every other size measures far off: the start size stays the best.
    const measure: Measure = (_t, size) => ({ height: size === 16 ? 12 : 40, ascent: 10 });
    expect(fitGhostFont(16, 13, 2, 'Hx', measure)).toEqual({ size: 16, baseline: 12 });
  });

  it.each(['', '   '])('measures "Hx" for the placeholder %j', (placeholder) => {
    const texts: string[] = [];
    fitGhostFont(16, 11.2, 0, placeholder, (text, size) => (texts.push(text), { height: size * 0.7, ascent: 1 }));
    expect(new Set(texts)).toEqual(new Set(['Hx']));
  });

  it.each<[string, Measure, number]>([
    ['a zero measurement', () => ({ height: 0, ascent: 1 }), 12],
    ['a missing measurement', () => null, 12],
    ['a non-finite ascent', () => ({ height: 12, ascent: NaN }), 12],
    ['a zero target', (_t, s) => ({ height: s, ascent: 1 }), 0],
    ['a non-finite target', (_t, s) => ({ height: s, ascent: 1 }), Infinity],
  ])('gives no result for %s', (_name, measure, target) => {
    expect(fitGhostFont(16, target, 0, 'Hx', measure)).toBeNull();
  });
});

const look: GhostRender = {
  text: 'Да, давайте так и сделаем.', background: '#ffffff', color: '#92969b', fontSize: 16,
  fontFamily: '"Vantorelie Open Sans", "Segoe UI", sans-serif', fontWeight: 400, fontStyle: 'normal', paddingLeft: 6,
  nativeAppearance: true, inkTop: 4, inkHeight: 14, inkWidth: 80, placeholderText: 'Сообщение', actionable: true, keyHint: true,
};

function renderGhost(ghost: GhostRender, measureFor?: (g: GhostRender) => Measure | null) {
  act(() => root.render(<GhostText ghost={ghost} measureFor={measureFor} />));
  return container.querySelector<HTMLElement>('.inline-ghost')!;
}

describe('the ghost', () => {
  it('draws the text in the measured look, as text and never as markup', () => {
    const ghost = renderGhost({ ...look, text: '<b>жирный</b>' }, () => null);
    expect(ghost.className).toBe('inline-ghost inline-native');
    expect(ghost.style).toMatchObject({ color: 'rgb(146, 150, 155)', fontSize: '16px', paddingLeft: '6px', fontWeight: '400' });
    expect(ghost.querySelector('b')).toBeNull();
    expect(ghost.querySelector('.inline-ghost-text')!.textContent).toBe('<b>жирный</b>Tab');
    expect(ghost.querySelector('[tabindex], button, input')).toBeNull();
  });

  it.each<[string, Partial<GhostRender>, string | null]>([
    ['inside the text when native', {}, '.inline-ghost-text > .inline-tab'],
    ['after the text otherwise', { nativeAppearance: false }, '.inline-ghost > .inline-tab'],
    ['also without a key-hint member', { keyHint: undefined }, '.inline-tab'],
    ['not with the key hint off', { keyHint: false }, null],
    ['not while waiting', { actionable: false }, null],
  ])('shows the Tab badge %s', (_name, change, where) => {
    const ghost = renderGhost({ ...look, ...change }, () => null);
    const badges = ghost.querySelectorAll('.inline-tab');
    if (where === null) expect(badges).toHaveLength(0);
    else expect([...badges]).toEqual([ghost.parentElement!.querySelector(where)]);
  });

  it('fits the text to the placeholder glyphs, and undoes the fit for a look without glyphs', () => {
    const { measure } = linear();
    const ghost = renderGhost(look, () => measure);
    const text = ghost.querySelector<HTMLElement>('.inline-ghost-text')!;
    expect(text.style).toMatchObject({ position: 'absolute', left: '6px', fontSize: '20px', top: `${4 + 20 * 0.72}px` });

    renderGhost({ ...look, inkTop: null, inkHeight: null }, () => measure);
    expect(text.style.fontSize).toBe('');
    expect(text.style.top).toBe('0px');
    expect(text.style.position).toBe('');
  });
});

describe('the surface page', () => {
  it('reports ready once, after its listener and the font, and draws each render', async () => {
    let loaded!: () => void;
    const font = new Promise<void>((resolve) => (loaded = resolve));
    const received: unknown[] = [];
    const stop = startSurface('inline-render', (p) => received.push(p), () => font);
    expect(calls).toEqual([]);
    window.__vuvo_receive!('inline-render', { text: 'a' });
    await act(async () => loaded());
    expect(calls).toEqual([['inline_surface_ready', {}]]);
    expect(received).toEqual([{ text: 'a' }]);
    stop();
    window.__vuvo_receive!('inline-render', { text: 'b' });
    expect(received).toHaveLength(1);
  });

  it('still reports ready when the font fails, but not once taken down', async () => {
    startSurface('inline-render', () => undefined, () => Promise.reject(new Error('no font')));
    const stop = startSurface('inline-diagnostic', () => undefined, () => Promise.resolve());
    stop();
    await act(async () => undefined);
    expect(calls).toEqual([['inline_surface_ready', {}]]);
  });

  it('shows nothing in the ghost window until the first render', async () => {
    await act(async () => root.render(<InlineSurface label="inline-ghost" />));
    expect(container.querySelector('.inline-ghost')).toBeNull();
    // Without glyphs there is nothing to fit, so the page needs no canvas here.
    act(() => window.__vuvo_receive!('inline-render', { ...look, inkTop: null, inkHeight: null, text: 'Привет' }));
    expect(container.querySelector('.inline-ghost-text')!.textContent).toBe('ПриветTab');
  });
});

describe('the diagnostics panel', () => {
  const rows = () => [...container.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling!.textContent]);
  const button = () => container.querySelector('button')!;

  beforeEach(async () => {
    await act(async () => root.render(<InlineSurface label="inline-debug" />));
  });

  it('reads as waiting before the first event, and its button switches on', async () => {
    expect(container.querySelector('[role="status"]')!.textContent).toBe('Подключаю диагностику…');
    expect(rows()).toEqual([
      ['Автоматический показ', 'Выключен'], ['Пустое поле', 'Ожидание'], ['Приложение', 'Не выбрано'], ['Контекст', 'Нет'],
      ['Генерация', 'Ожидание'],
    ]);
    expect(button().textContent).toBe('Включить автоподсказки');
    await act(async () => button().click());
    expect(calls.filter(([n]) => n === 'set_inline_enabled')).toEqual([['set_inline_enabled', { enabled: true }]]);
  });

  it.each<[Record<string, unknown>, string | null, string]>([
    [{ acceptOutcome: 'inserted', generating: true, suggestion: true }, 'Ответ вставлен', 'Идёт'],
    [{ acceptOutcome: 'verification_expired_or_input_changed', suggestion: true }, 'Поле не подтвердило текст или ввод изменился', 'Подсказка готова'],
    [{ acceptOutcome: 'acceptQueueFailed' }, null, 'Ожидание'],
  ])('shows the runtime state %j', (state, outcome, generation) => {
    act(() => window.__vuvo_receive!('inline-diagnostic', {
      status: 'Готовлю сообщение…', enabled: true, field: true, app: 'Telegram', contextSource: 'uia', ...state,
    }));
    expect(container.querySelector('[role="status"]')!.textContent).toBe('Готовлю сообщение…');
    expect(rows()).toEqual([
      ['Автоматический показ', 'Включён'], ['Пустое поле', 'Найдено'], ['Приложение', 'Telegram'], ['Контекст', 'uia'],
      ...(outcome ? [['Последняя вставка', outcome]] : []), ['Генерация', generation],
    ]);
    expect(button().textContent).toBe('Выключить автоподсказки');
  });

  it('changes only when the runtime says so', async () => {
    act(() => window.__vuvo_receive!('inline-diagnostic', { enabled: true }));
    await act(async () => button().click());
    expect(calls.filter(([n]) => n === 'set_inline_enabled')).toEqual([['set_inline_enabled', { enabled: false }]]);
    expect(button().textContent).toBe('Выключить автоподсказки');
  });
});
