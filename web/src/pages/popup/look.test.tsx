import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../bridge';
import type { SuggestCallbacks } from '../../service/suggest';
import { useMemoryStorage } from '../../service/test-support';
import { PopupController } from './controller';
import { contextLine, readPopupLook, setPopupLook, variantIndexFromKey, type SummaryParts } from './look';
import { PopupView } from './Popup';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeEach(() => {
  useMemoryStorage();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('variantIndexFromKey', () => {
  const key = (over: Partial<Parameters<typeof variantIndexFromKey>[0]>) => ({
    key: '', code: '', altKey: false, ctrlKey: false, metaKey: false, ...over,
  });
  it.each([
    ['Alt+1 on a Latin layout', key({ altKey: true, code: 'Digit1', key: '1' }), 0],
    ['Alt+2 on a Cyrillic layout whose character is not a digit', key({ altKey: true, code: 'Digit2', key: '™' }), 1],
    ['Alt+4 with four choices', key({ altKey: true, code: 'Digit4', key: '4' }), 3],
    ['Alt+5 beyond the choices', key({ altKey: true, code: 'Digit5', key: '5' }), null],
    ['Alt with a numpad digit', key({ altKey: true, code: 'Numpad1', key: '1' }), null],
    ['a plain numpad digit', key({ code: 'Numpad2', key: '2' }), 1],
    ['a plain digit', key({ code: 'Digit3', key: '3' }), 2],
    ['a digit typed on another key', key({ code: 'KeyQ', key: '1' }), 0],
    ['Ctrl+Alt+1', key({ altKey: true, ctrlKey: true, code: 'Digit1', key: '1' }), null],
    ['Win+1', key({ metaKey: true, code: 'Digit1', key: '1' }), null],
    ['0', key({ code: 'Digit0', key: '0' }), null],
  ])('%s', (_name, event, index) => {
    expect(variantIndexFromKey(event, 4)).toBe(index);
  });
});

describe('look setting', () => {
  it('gives compact for anything but "classic", and tells the page when it changes', () => {
    expect(readPopupLook()).toBe('compact');
    localStorage.setItem('popup_look', 'Classic');
    expect(readPopupLook()).toBe('compact');
    const changed = vi.fn();
    window.addEventListener('popup-look-changed', changed);
    setPopupLook('classic');
    window.removeEventListener('popup-look-changed', changed);
    expect(readPopupLook()).toBe('classic');
    expect(changed).toHaveBeenCalledOnce();
    vi.stubGlobal('localStorage', { getItem: () => { throw new Error('denied'); } });
    expect(readPopupLook()).toBe('compact');
  });
});

describe('context line', () => {
  const none: SummaryParts = {
    messages: 0, scenario: '', profile: false, supportBrain: null, style: false, samples: 0, memory: 0, telegram: 0,
    pinned: 0, aiChats: 0, chats: false, chatsFound: null,
  };
  it.each([
    [{}, ''],
    [{ messages: 1 }, 'Учтено только само сообщение.'],
    [{ messages: 1, profile: true }, 'Учтено: сообщение, профиль.'],
    [{ messages: 21, samples: 2, memory: 11 }, 'Учтено: переписка (21 сообщение), 2 примера ваших сообщений, 11 фактов из памяти.'],
    [{ messages: 14, scenario: 'Клиенты', supportBrain: 'Касса', style: true, telegram: 5, pinned: 1, aiChats: 3 },
      'Учтено: переписка (14 сообщений), сценарий «Клиенты», знания продукта «Касса», манера письма, 5 выдержек из Telegram, 1 выдержка из закреплённого чата, 3 выдержки из чатов с Claude и Codex.'],
    [{ chats: true, chatsFound: 0 }, 'В чатах с Claude и Codex ничего по теме не нашлось.'],
    [{ messages: 2, chats: true, chatsFound: 0 }, 'Учтено: переписка (2 сообщения). В чатах с Claude и Codex ничего по теме не нашлось.'],
  ])('%j', (parts, line) => {
    expect(contextLine({ ...none, ...parts })).toBe(line);
  });
});

describe('the rendered pop-up', () => {
  let host: HTMLDivElement;
  let root: Root;
  let run: SuggestCallbacks;
  let pasted: unknown[];

  async function show(look: 'compact' | 'classic'): Promise<PopupController> {
    localStorage.setItem('popup_look', look);
    localStorage.setItem('answer_mode', 'three');
    pasted = [];
    setTransport({
      invoke: async (name, args) => {
        if (name === 'take_summon') {
          return { context: 'Ты где? <img src=x onerror=alert(1)>', tone: 'calm', app: 'Telegram', host_app: 'telegram', mode: 'reply', messages: [], draft: '', capture_ms: 1 };
        }
        if (name === 'paste') pasted.push(args);
        return name === 'paste' ? 'pasted' : null;
      },
    });
    const controller = new PopupController({
      suggest: (_request, callbacks) => {
        run = callbacks;
        return Promise.resolve();
      },
    });
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    await act(async () => {
      root.render(<PopupView controller={controller} />);
      controller.start();
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    await act(async () => {
      run.onVariant(0, 'Уже <b>еду</b>');
      run.onVariant(1, 'Буду через 5 минут');
      run.onDelta(2, 'Ско');
    });
    return controller;
  }

  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    setTransport(null);
  });

  it('shows captured and service text as text, with the compact key labels', async () => {
    const controller = await show('compact');
    expect(host.querySelector('img, b')).toBeNull();
    expect(host.textContent).toContain('Уже <b>еду</b>');
    expect(host.textContent).toContain('Отвечаю на: Ты где? <img src=x onerror=alert(1)>');
    const labels = [...host.querySelectorAll('.pp-variants .pp-key')].map((k) => k.textContent);
    expect(labels).toEqual(['Alt+1', 'Alt+2', 'Alt+3']);
    expect(host.querySelector('.pp-own-row')?.textContent).toBe('Alt+4Свой вариант…');
    expect(host.querySelector('[aria-label="Закрыть"]')).not.toBeNull();
    controller.stop();
  });

  it('picks with Alt+2 read by physical key, and leaves the unfinished third alone', async () => {
    const controller = await show('compact');
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: '3', code: 'Digit3', altKey: true }));
      window.dispatchEvent(new KeyboardEvent('keydown', { key: '"', code: 'Digit2', altKey: true }));
    });
    expect(pasted).toEqual([{ text: 'Буду через 5 минут', auto: true, expectedSelection: null, expectedDraft: null }]);
    controller.stop();
  });

  it('moves on from the tone list with Tab instead of picking, and retries an unfinished stream with Enter', async () => {
    const controller = await show('compact');
    const tone = host.querySelector<HTMLSelectElement>('select[aria-label="Тон этого ответа"]')!;
    tone.focus();
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', code: 'Tab', cancelable: true }));
    });
    expect(pasted).toEqual([]);
    expect(document.activeElement).not.toBe(tone);
    expect(document.activeElement?.closest('main')).not.toBeNull();

    (document.activeElement as HTMLElement).blur();
    await act(async () => {
      run.onError('timeout');
    });
    controller.select(2);
    const before = run;
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', cancelable: true }));
    });
    expect(run).not.toBe(before);
    expect(pasted).toEqual([]);
    controller.stop();
  });

  it('moves the selection with Down and Up, within the list, and the focus with it', async () => {
    const controller = await show('compact');
    const press = (key: string) => act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key, code: key, cancelable: true }));
    });
    const selected = () => [...host.querySelectorAll('.pp-variant')].findIndex((v) => v.classList.contains('pp-selected'));
    await press('ArrowDown');
    await press('ArrowDown');
    await press('ArrowDown');
    expect(selected()).toBe(2);
    await press('ArrowUp');
    expect(selected()).toBe(1);
    await press('ArrowUp');
    await press('ArrowUp');
    expect(selected()).toBe(0);

    const variants = host.querySelectorAll<HTMLElement>('.pp-variant');
    await act(async () => variants[0].focus());
    await press('ArrowDown');
    expect(document.activeElement).toBe(variants[1]);
    await press('ArrowUp');
    expect(document.activeElement).toBe(variants[0]);
    expect(pasted).toEqual([]);
    controller.stop();
  });

  it('draws the classic card with digit labels, hint line and the tone row', async () => {
    const controller = await show('classic');
    const labels = [...host.querySelectorAll('.pp-variants .pp-key')].map((k) => k.textContent);
    expect(labels).toEqual(['1', '2', '3']);
    expect(host.querySelector('[aria-label="Закрыть"]')).toBeNull();
    expect(host.querySelector('.pp-hint')?.textContent).toBe('Выберите ответ · Tab или Enter · Shift+Tab - к кнопкам · Esc - отменить');
    expect(host.querySelector('.pp-field-note')?.textContent).toBe('Ответ на: Ты где? <img src=x onerror=alert(1)>');
    const tone = host.querySelector<HTMLSelectElement>('select[aria-label="Тон этого ответа"]');
    expect(tone?.selectedOptions[0].textContent).toBe('Спокойно · по умолчанию');
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: '1', code: 'Digit1' }));
    });
    expect(pasted).toHaveLength(1);
    controller.stop();
  });
});

describe('the rendered pop-up over time', () => {
  let host: HTMLDivElement;
  let root: Root;
  let calls: Array<[string, unknown]>;
  let controller: PopupController;
  let height: number;

  async function mount(record: Record<string, unknown>): Promise<void> {
    localStorage.setItem('popup_look', 'compact');
    calls = [];
    let pending: Record<string, unknown> | null = record;
    setTransport({
      invoke: async (name, args) => {
        calls.push([name, args]);
        if (name !== 'take_summon') return null;
        const taken = pending;
        pending = null;
        return taken;
      },
    });
    controller = new PopupController({ suggest: () => Promise.resolve() });
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    await act(async () => {
      root.render(<PopupView controller={controller} />);
      controller.start();
      await vi.advanceTimersByTimeAsync(0);
    });
  }
  const named = (name: string) => calls.filter(([n]) => n === name).map(([, args]) => args);

  beforeEach(() => {
    vi.useFakeTimers();
    height = 120;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(() => ({ height } as DOMRect));
  });
  afterEach(() => {
    controller.stop();
    act(() => root.unmount());
    host.remove();
    setTransport(null);
    vi.restoreAllMocks();
    vi.useRealTimers();
    Object.defineProperty(window, 'innerWidth', { value: 1024, configurable: true });
  });

  it('hides the protected-field notice 2.5 s after it was drawn, counting again when it is drawn anew', async () => {
    await mount({ context: '', tone: 'calm', app: 'Bank', host_app: 'bank', mode: 'protected', messages: [], draft: '' });
    expect(host.querySelector('.pp-notice')?.textContent).toBe('В полях паролей, кодов подтверждения и карт Vuvodidizo не работает');
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    await act(async () => window.__vuvo_receive?.('secure-field', null));
    await act(() => vi.advanceTimersByTimeAsync(2_499));
    expect(named('hide_notice')).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(named('hide_notice')).toHaveLength(1);
  });

  it.each<[string, number, number[]]>([
    ['measures again once the window took the new width', 1024, [120, 180]],
    ['does not measure again when the window had the width already', 460, [120]],
  ])('after the first fit it %s', async (_name, width, heights) => {
    Object.defineProperty(window, 'innerWidth', { value: width, configurable: true });
    await mount({ context: 'Ты где?', tone: 'calm', app: 'Telegram', host_app: 'telegram', mode: 'reply', messages: [], draft: '' });
    expect(named('fit')).toEqual([{ height: 120, width: 460, above: true }]);
    // The card reflows at the new width.
    Object.defineProperty(window, 'innerWidth', { value: 460, configurable: true });
    height = 180;
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(named('fit').map((args) => (args as { height: number }).height)).toEqual(heights);
  });
});
