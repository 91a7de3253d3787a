import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { backgroundFor, pageFor, Router, startBackground } from './router';
import { urlOf, useMemoryStorage } from './service/test-support';

// React's act() needs this flag outside its own test renderer.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement | null = null;

async function render(label: string, expectPage = true): Promise<HTMLElement> {
  container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  await act(async () => root.render(<Router label={label} />));
  // The page module is imported lazily; wait until it has rendered (up to 5 s on a busy machine).
  for (let i = 0; expectPage && i < 500 && container.childElementCount === 0; i++) {
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
  return container;
}

afterEach(() => {
  container?.remove();
  container = null;
});

describe('router', () => {
  it.each([
    ['main', 'popup'],
    ['setup', 'setup'],
    ['selection-hint', 'selection-hint'],
    ['updates', 'updates'],
    ['inline-ghost', 'inline-ghost'],
    ['inline-debug', 'inline-debug'],
  ])('window %s shows its own page', async (label, page) => {
    const el = await render(label);
    expect(el.querySelectorAll('[data-page]')).toHaveLength(1);
    expect(el.querySelector('[data-page]')!.getAttribute('data-page')).toBe(page);
  });

  it.each(['', 'main2', 'Main', 'constructor', '__proto__'])('label %j has no page', async (label) => {
    expect(pageFor(label)).toBeNull();
    const el = await render(label, false);
    expect(el.innerHTML).toBe('');
  });
});

describe('background work by window', () => {
  it.each([
    ['main', ['analytics', 'update-telemetry', 'route-probe', 'inline-bridge']],
    ['setup', ['analytics', 'login-listener', 'file-drop-guard']],
    ['selection-hint', ['analytics']],
    ['updates', ['analytics']],
    ['inline-ghost', ['analytics']],
    ['inline-debug', ['analytics']],
  ])('window %s runs %j', (label, tasks) => {
    expect(backgroundFor(label)).toEqual(tasks);
  });

  // Window listeners outlive a test's fresh modules, so one window stands for all the table above.
  it('the update window uploads analytics on its own, once however often started', async () => {
    vi.resetModules();
    vi.useFakeTimers();
    const storage = useMemoryStorage();
    storage.setItem('token', 'tok');
    storage.setItem('events_queue', JSON.stringify([{ name: 'api_route', ts: 10, props: { route: 'ru' } }]));
    const uploads: string[][] = [];
    vi.stubGlobal('fetch', async (input: unknown, init: RequestInit) => {
      expect(urlOf(input)).toMatch(/\/v1\/events$/);
      uploads.push(JSON.parse(String(init.body)).events.map((e: { id: string }) => e.id));
      return new Response(null, { status: 503 }); // kept, so that each flush sends it again
    });
    try {
      const router = await import('./router');
      router.startBackground('updates');
      router.startBackground('updates');
      await vi.advanceTimersByTimeAsync(0);
      expect(storage.getItem('events_queue')).toBeNull();
      expect(uploads).toEqual([['legacy-10-api_route-0']]);
      window.dispatchEvent(new Event('pagehide'));
      await vi.advanceTimersByTimeAsync(0);
      expect(uploads).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(30_000);
      expect(uploads).toHaveLength(3);
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });

  it('the settings window keeps dropped files from being opened, other drags alone', () => {
    startBackground('setup');
    const drop = (types: string[]) => {
      const event = new Event('drop', { cancelable: true }) as DragEvent;
      Object.defineProperty(event, 'dataTransfer', { value: { types } });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(drop(['Files'])).toBe(true);
    expect(drop(['text/plain'])).toBe(false);
  });
});
