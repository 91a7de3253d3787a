import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../bridge';
import SelectionHint from './SelectionHint';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom has no PointerEvent; React reads the button of any pointerdown event.
let calls: string[] = [];
let container: HTMLDivElement;
let root: Root;

function announce(payload: unknown) {
  act(() => window.__vuvo_receive!('selection-hint', payload));
}
const action = () => container.querySelector<HTMLButtonElement>('.selection-action')!;

beforeEach(async () => {
  calls = [];
  setTransport({ invoke: async (name) => (calls.push(name), null) });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root.render(<SelectionHint />));
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  setTransport(null);
});

describe('selection hint', () => {
  it.each([
    [{ editable: true, hotkey: 'Ctrl+Alt+Space' }, 'Улучшить', 'Улучшить текст · Ctrl+Alt+Space'],
    [{ editable: false, hotkey: 'Ctrl+Alt+Space' }, 'Ответить', 'Помочь ответить · Ctrl+Alt+Space'],
    [{ editable: true, hotkey: '' }, 'Улучшить', 'Улучшить текст'],
  ])('labels the action for %j', (payload, label, title) => {
    announce(payload);
    expect(action().textContent).toBe(label);
    expect(action().title).toBe(title);
    expect(container.querySelector('.selection-mark')!.getAttribute('aria-hidden')).toBe('true');
    expect(container.querySelector('.selection-close')!.getAttribute('aria-label')).toBe('Скрыть подсказку');
  });

  it('answers once on the press, not again on its click, and again for the next target', () => {
    announce({ editable: false, hotkey: '' });
    const press = new MouseEvent('pointerdown', { bubbles: true, cancelable: true, button: 0 });
    act(() => void action().dispatchEvent(press));
    expect(press.defaultPrevented).toBe(true);
    act(() => void action().dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 })));
    act(() => void action().dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, button: 0 })));
    expect(calls).toEqual(['use_selection_hint']);

    announce({ editable: true, hotkey: '' });
    act(() => void action().dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, button: 2 })));
    expect(calls).toEqual(['use_selection_hint']);
    act(() => void action().dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 0 })));
    expect(calls).toEqual(['use_selection_hint', 'use_selection_hint']);
  });

  it('the close button only dismisses', () => {
    act(() => container.querySelector<HTMLButtonElement>('.selection-close')!.click());
    expect(calls).toEqual(['dismiss_selection_hint']);
  });
});

describe('selection hint without a compositing manager', () => {
  it('fills its window square while the screen is not composited, and rounds again once it is', () => {
    const main = () => container.querySelector('main')!;
    expect(main().className).toBe('');
    act(() => window.__vuvo_receive!('shell:composited', false));
    expect(main().className).toBe('selection-hint-filled');
    act(() => window.__vuvo_receive!('shell:composited', true));
    expect(main().className).toBe('');
  });
});
