import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../bridge';
import { useMemoryStorage } from '../../service/test-support';
import { PopupController } from './controller';
import { PopupView } from './Popup';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('the pop-up frame', () => {
  let host: HTMLDivElement;
  let root: Root;
  let controller: PopupController;

  beforeEach(() => {
    useMemoryStorage();
  });
  afterEach(() => {
    controller.stop();
    act(() => root.unmount());
    host.remove();
    setTransport(null);
    delete window.__VUVO_COMPOSITED__;
  });

  async function show(look: 'compact' | 'classic', mode: string): Promise<void> {
    localStorage.setItem('popup_look', look);
    setTransport({
      invoke: async (name) =>
        name === 'take_summon'
          ? { context: 'Ты где?', tone: 'calm', app: 'Telegram', host_app: 'telegram', mode, messages: [], draft: '', capture_ms: 1 }
          : null,
    });
    controller = new PopupController({ suggest: () => Promise.resolve() });
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    await act(async () => {
      root.render(<PopupView controller={controller} />);
      controller.start();
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }

  it.each([
    ['compact', 'selection', true],
    ['compact', 'reply', false],
    ['classic', 'selection', false],
  ] as const)('%s look, %s: the close button has a line of its own: %s', async (look, mode, strip) => {
    await show(look, mode);
    expect(host.querySelector('.pp-close-strip') !== null).toBe(strip);
    // The strip stands where the note would: right after the close button, before any row.
    if (strip) expect(host.querySelector('.pp-close + .pp-close-strip')).not.toBeNull();
  });

  it('draws the card square while no compositing manager runs, and rounds it again when one starts', async () => {
    window.__VUVO_COMPOSITED__ = false;
    await show('compact', 'reply');
    const main = () => host.querySelector('main')!;
    expect(main().classList.contains('pp-square')).toBe(true);
    await act(async () => window.__vuvo_receive!('shell:composited', true));
    expect(main().classList.contains('pp-square')).toBe(false);
    await act(async () => window.__vuvo_receive!('shell:composited', false));
    expect(main().classList.contains('pp-square')).toBe(true);
  });

  it('is rounded where the host says nothing about compositing', async () => {
    await show('classic', 'reply');
    expect(host.querySelector('main')!.classList.contains('pp-square')).toBe(false);
  });
});
