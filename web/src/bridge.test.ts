import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BLUR_EVENT,
  FOCUS_EVENT,
  invoke,
  listen,
  onFocusChanged,
  setTransport,
  titleBarMouseDown,
  windowLabel,
  type Transport,
} from './bridge';

type Call = { name: string; args: Record<string, unknown> };

// A native side in memory: answers by command name, records every call.
function fakeNative(answer: (call: Call) => unknown = () => null) {
  const calls: Call[] = [];
  const transport: Transport = {
    async invoke(name, args) {
      calls.push({ name, args });
      return answer({ name, args });
    },
  };
  setTransport(transport);
  return { calls, names: () => calls.map((c) => c.name) };
}

const deliver = (event: string, payload: unknown) => window.__vuvo_receive!(event, payload);

afterEach(() => {
  setTransport(null);
  delete window.__VUVO_LABEL__;
  delete window.__VUVO_TRANSPORT__;
});

describe('invoke', () => {
  it('passes the name and named arguments and resolves with the answer', async () => {
    const native = fakeNative(() => ({ status: 'pasted' }));
    await expect(invoke('paste', { text: 'привет', expectedDraft: '' })).resolves.toEqual({ status: 'pasted' });
    await invoke('take_summon');
    expect(native.calls).toEqual([
      { name: 'paste', args: { text: 'привет', expectedDraft: '' } },
      { name: 'take_summon', args: {} },
    ]);
  });

  it('uses the transport the host injected', async () => {
    const injected = vi.fn(async () => 'from host');
    window.__VUVO_TRANSPORT__ = { invoke: injected };
    await expect(invoke('fit', { height: 120 })).resolves.toBe('from host');
    expect(injected).toHaveBeenCalledWith('fit', { height: 120 });
  });

  it.each([
    ['a text', 'Не удалось сохранить настройку', 'Не удалось сохранить настройку'],
    ['an Error', new Error('Command nope not found'), 'Command nope not found'],
  ])('rejects with the native error text when the host rejects with %s', async (_, thrown, text) => {
    setTransport({ invoke: () => Promise.reject(thrown) });
    await expect(invoke('fit')).rejects.toBe(text);
  });

  it('rejects with a text when the page has no host', async () => {
    await expect(invoke('fit')).rejects.toBe('No native transport in this page');
  });
});

describe('events', () => {
  it('fans each payload out to every listener of its name until unlistened', () => {
    fakeNative();
    const first: unknown[] = [];
    const second: unknown[] = [];
    const stopFirst = listen('summon-ready', (p) => first.push(p));
    listen('summon-ready', (p) => second.push(p));

    deliver('summon-ready', { mode: 'selection' });
    stopFirst();
    stopFirst();
    deliver('summon-ready', 2);
    expect(first).toEqual([{ mode: 'selection' }]);
    expect(second).toEqual([{ mode: 'selection' }, 2]);
  });

  it('keeps events that arrive before the first listener and hands them over in order', () => {
    deliver('summon-ready', 1);
    deliver('update-status', 'other');
    deliver('summon-ready', 2);
    const seen: unknown[] = [];
    const stop = listen('summon-ready', (p) => seen.push(p));
    expect(seen).toEqual([1, 2]);

    // Once a page has listened, a gap without listeners drops events instead of replaying stale ones.
    stop();
    deliver('summon-ready', 3);
    listen('summon-ready', (p) => seen.push(p));
    expect(seen).toEqual([1, 2]);

    const other: unknown[] = [];
    listen('update-status', (p) => other.push(p));
    expect(other).toEqual(['other']);
  });

  it('keeps only the newest events for names nobody listens to', () => {
    for (let i = 0; i < 300; i++) deliver('inline-render', i);
    const seen: number[] = [];
    listen<number>('inline-render', (p) => seen.push(p));
    expect(seen).toHaveLength(256);
    expect(seen[0]).toBe(44);
    expect(seen.at(-1)).toBe(299);
  });

  it('a throwing listener does not starve the others', () => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const seen: unknown[] = [];
    listen('x', () => {
      throw new Error('boom');
    });
    listen('x', (p) => seen.push(p));
    deliver('x', 1);
    expect(seen).toEqual([1]);
    quiet.mockRestore();
  });

  it('reports the window gaining and losing the focus', () => {
    const seen: boolean[] = [];
    const stop = onFocusChanged((focused) => seen.push(focused));
    deliver(BLUR_EVENT, null);
    deliver(FOCUS_EVENT, null);
    stop();
    deliver(BLUR_EVENT, null);
    expect(seen).toEqual([false, true]);
  });
});

describe('window label and shell operations', () => {
  it('reads the label the host injected', () => {
    expect(windowLabel()).toBe('');
    window.__VUVO_LABEL__ = 'selection-hint';
    expect(windowLabel()).toBe('selection-hint');
  });

  it('drags on a left press of the title bar, toggles maximise on a double press, ignores the rest', async () => {
    const native = fakeNative();
    const bar = document.createElement('header');
    const button = document.createElement('button');
    bar.append(button);
    titleBarMouseDown({ button: 0, detail: 1, target: bar });
    titleBarMouseDown({ button: 0, detail: 2, target: bar });
    titleBarMouseDown({ button: 2, detail: 1, target: bar });
    titleBarMouseDown({ button: 0, detail: 1, target: button });
    await Promise.resolve();
    expect(native.names()).toEqual(['shell:window.start-dragging', 'shell:window.internal-toggle-maximize']);
  });
});
