import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import { storedEvents } from '../service/analytics';
import { jsonResponse, useMemoryStorage, type MemoryStorage } from '../service/test-support';
import { FIRST_ACCEPT_TEXT, startInline } from './bridge';

let storage: MemoryStorage;
let calls: Array<[string, Record<string, unknown>]>;
let refuse: Set<string>;

const deliver = (event: string, payload: unknown) => window.__vuvo_receive?.(event, payload);
const named = (name: string) => calls.filter(([n]) => n === name).map(([, args]) => args);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const request = { id: '1', app: 'Telegram', kind: 'chat', context: 'Привет', label: '', conversationId: 'f', messages: [
  { id: 'm1', revision: 'r1', role: 'them', text: 'Когда созвонимся?', sender: '' },
] };

// The bridge starts once per page and never stops: one start serves every test of the file.
beforeAll(() => {
  setTransport({
    invoke: async (name, args) => {
      calls.push([name, args as Record<string, unknown>]);
      if (refuse.has(name)) throw `${name} refused`;
      return null;
    },
  });
});
beforeEach(() => {
  storage = useMemoryStorage();
  storage.setItem('token', 'tok');
  storage.setItem('api_base', 'http://service.test');
  calls = [];
  refuse = new Set();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('the bridge', () => {
  it('starts the runtime last, after the tray has its scenario menu', async () => {
    await startInline();
    expect(calls.map(([name]) => name)).toEqual(['set_scenario_menu', 'inline_ready']);
  });

  it('answers a request with the suggestion', async () => {
    vi.stubGlobal('fetch', async (_url: unknown, init?: RequestInit) => {
      const body = JSON.parse(String(init?.body));
      return jsonResponse(200, { decision: 'show', text: 'Давай завтра.', target_id: body.target_id, target_revision: body.target_revision });
    });
    deliver('inline-request', request);
    await vi.waitFor(() => expect(named('inline_reply')).toEqual([{ id: '1', text: 'Давай завтра.', error: null, code: null }]));
  });

  it('cancels the running request when the personalisation changes, but not for background memory', async () => {
    vi.stubGlobal('fetch', (_url: unknown, init?: RequestInit) => new Promise((_resolve, reject) => {
      init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    }));
    deliver('inline-request', request);
    await settle();
    window.dispatchEvent(new StorageEvent('storage', { key: 'memory_revision', newValue: 'learned:7' }));
    window.dispatchEvent(new CustomEvent('memory-changed', { detail: { background: true } }));
    expect(named('invalidate_inline')).toEqual([]);

    window.dispatchEvent(new Event('personalization-changed'));
    await settle();
    expect(named('invalidate_inline')).toHaveLength(1);
    expect(named('inline_reply')).toEqual([]);

    window.dispatchEvent(new StorageEvent('storage', { key: 'writing_scenarios_v1', newValue: '[]' }));
    expect(named('invalidate_inline')).toHaveLength(2);
    expect(named('set_scenario_menu')).toHaveLength(1);
  });

  it('flashes the tray title after the first accepted suggestion only', () => {
    deliver('inline-metric', { name: 'inline_inserted', props: { ok: 'true', host_app: 'Telegram' } });
    expect(named('flash_tray_title')).toEqual([]);
    deliver('inline-metric', { name: 'inline_inserted', props: { ok: true, host_app: 'Telegram' } });
    deliver('inline-metric', { name: 'inline_inserted', props: { ok: true, host_app: 'Telegram' } });
    expect(named('flash_tray_title')).toEqual([{ text: FIRST_ACCEPT_TEXT }]);
    expect(storage.getItem('first_accept_flashed')).toBe('1');
  });

  it('does not flash when storage refuses to remember it', () => {
    storage.refuseWrites = true;
    deliver('inline-metric', { name: 'inline_inserted', props: { ok: true } });
    expect(named('flash_tray_title')).toEqual([]);
  });

  it('queues the metrics as analytics events', () => {
    deliver('inline-metric', { name: 'inline_edited', props: { edit_ratio: 0.5, host_app: 'Slack', ms_after: 900 } });
    expect(storedEvents().filter((e) => e.name !== 'session_start')).toEqual([
      expect.objectContaining({ name: 'inline_edited', props: expect.objectContaining({ edit_ratio: 0.5, host_app: 'Slack' }) }),
    ]);
  });

  it('learns spellings from a correction of an inserted suggestion', () => {
    deliver('inline-correction', { original: 'Передай Ивану привет', final: 'Передай Ивану Петровичу привет' });
    deliver('inline-correction', { original: 'Да' }); // a missing final text learns nothing
    expect(JSON.parse(storage.getItem('dictionary') ?? '[]')).toEqual([expect.objectContaining({ to: 'Петровичу' })]);
  });

  it('cycles the scenario on the hotkey and records it', () => {
    deliver('cycle-scenario', null);
    expect(named('flash_tray_title')).toEqual([{ text: 'Общий профиль' }]);
    expect(named('set_scenario_menu').at(-1)).toMatchObject({ active: '' });
    expect(storedEvents().map((e) => e.name)).toContain('scenario_cycled');
  });

  it('fails to start when the runtime refuses', async () => {
    refuse.add('inline_ready');
    await expect(startInline()).rejects.toBe('inline_ready refused');
  });
});
