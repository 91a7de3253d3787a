import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_API, MIRROR_API } from './endpoints';
import { ApiTimeout, apiFetch, hostKind } from './fetch';
import { probeRoutes } from './routes';
import { MemoryStorage, hangingFetch, jsonResponse, urlOf, useMemoryStorage } from './test-support';

let storage: MemoryStorage;
const queued = () => JSON.parse(storage.getItem('events_queue') ?? '[]').map((e: { name: string; props: unknown }) => [e.name, e.props]);

beforeEach(() => {
  storage = useMemoryStorage();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('apiFetch', () => {
  it('fails over to the mirror after a transport failure and records why', async () => {
    expect(MIRROR_API).not.toBe(DEFAULT_API);
    const urls: string[] = [];
    vi.stubGlobal('fetch', async (input: unknown) => {
      urls.push(urlOf(input));
      if (urlOf(input).startsWith(DEFAULT_API + '/')) throw new TypeError('fetch failed');
      return jsonResponse(200, { ok: true });
    });
    const response = await apiFetch('/v1/auth/device', { method: 'POST' });
    expect(response.status).toBe(200);
    expect(urls).toEqual([DEFAULT_API + '/v1/auth/device', MIRROR_API + '/v1/auth/device']);
    expect(storage.getItem('api_route')).toBe('ru');
    expect(queued()).toEqual([
      ['api_unreachable', { host: 'own', path: '/v1/auth' }],
      ['api_route', { route: 'ru', reason: 'failover', ms: null }],
    ]);
  });

  it('with an override makes one attempt and throws the failure', async () => {
    storage.setItem('api_base', '  http://127.0.0.1:9//  ');
    storage.setItem('api_route', 'ru');
    const fetch = vi.fn(async (_input: unknown) => {
      throw new TypeError('fetch failed');
    });
    vi.stubGlobal('fetch', fetch);
    await expect(apiFetch('/health')).rejects.toThrow('fetch failed');
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(urlOf(fetch.mock.calls[0][0])).toBe('http://127.0.0.1:9/health');
    expect(storage.getItem('api_route')).toBe('ru');
  });

  it('throws ApiTimeout when the first attempt timed out and the second failed at once', async () => {
    vi.useFakeTimers();
    let attempt = 0;
    vi.stubGlobal('fetch', (input: string, init?: RequestInit) => {
      attempt++;
      return attempt === 1 ? hangingFetch(input, init) : Promise.reject(new TypeError('fetch failed'));
    });
    const call = apiFetch('/v1/roles', {}, 12_000);
    const outcome = expect(call).rejects.toSatisfy((e: unknown) => e instanceof ApiTimeout && (e as Error).message === 'API timeout');
    await vi.advanceTimersByTimeAsync(12_000);
    await outcome;
    expect(attempt).toBe(2);
  });

  it('gives each attempt 12 s by default, and the probe 5 s', async () => {
    vi.useFakeTimers();
    const fetch = vi.fn(hangingFetch);
    vi.stubGlobal('fetch', fetch);
    const call = apiFetch('/v1/roles');
    const outcome = expect(call).rejects.toBeInstanceOf(ApiTimeout);
    await vi.advanceTimersByTimeAsync(11_999);
    expect(fetch).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetch).toHaveBeenCalledTimes(2); // the first attempt ended: the mirror is tried
    await vi.advanceTimersByTimeAsync(12_000);
    await outcome;

    let settled = false;
    const probe = probeRoutes().then((route) => {
      settled = true;
      return route;
    });
    await vi.advanceTimersByTimeAsync(4_999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(probe).resolves.toBeNull();
  });

  it.each([401, 500])('returns a %i answer unchanged, without failover', async (status) => {
    const fetch = vi.fn(async () => jsonResponse(status, { detail: 'no' }));
    vi.stubGlobal('fetch', fetch);
    const response = await apiFetch('/v1/suggest', { method: 'POST' });
    expect(response.status).toBe(status);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(storage.getItem('api_route')).toBeNull();
  });

  it('refuses an answer from a server that is no longer the configured one', async () => {
    vi.stubGlobal('fetch', async () => {
      storage.setItem('api_base', 'http://127.0.0.1:1');
      return jsonResponse(200, {});
    });
    await expect(apiFetch('/v1/roles')).rejects.toThrow('api-server-changed');
  });

  it('rethrows the caller abort without failover', async () => {
    const fetch = vi.fn(hangingFetch);
    vi.stubGlobal('fetch', fetch);
    const caller = new AbortController();
    const call = apiFetch('/v1/roles', { signal: caller.signal });
    caller.abort();
    await expect(call).rejects.toMatchObject({ name: 'AbortError' });
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(storage.getItem('api_route')).toBeNull();
    expect(storage.getItem('events_queue')).toBeNull();
  });
});

describe('hostKind', () => {
  it('names the mirror "ru" only when it is a host of its own', async () => {
    expect(hostKind(MIRROR_API)).toBe('ru');
    expect(hostKind('https://api.vantorelie.ru')).toBe('own');
    expect(hostKind('https://x.vercel.app')).toBe('vercel');
    expect(hostKind('not a url')).toBe('custom');
    vi.stubEnv('VITE_SERVICE_URL', 'http://127.0.0.1:9');
    vi.resetModules();
    try {
      const local = await import('./fetch');
      expect(local.hostKind('http://127.0.0.1:9')).toBe('custom');
    } finally {
      vi.unstubAllEnvs();
      vi.resetModules();
    }
  });
});

describe('probeRoutes', () => {
  function racingHealth(firstRoute: 'main' | 'ru') {
    return (input: unknown, init?: RequestInit) => {
      const isMain = urlOf(input).startsWith(DEFAULT_API + '/');
      expect(init?.cache).toBe('no-store');
      const delay = (isMain ? 'main' : 'ru') === firstRoute ? 1 : 30;
      return new Promise<Response>((resolve) => setTimeout(() => resolve(new Response('ok')), delay));
    };
  }

  it('keeps a winning "main" without writing it or queueing an event', async () => {
    vi.stubGlobal('fetch', racingHealth('main'));
    await expect(probeRoutes()).resolves.toBe('main');
    expect(storage.getItem('api_route')).toBeNull();
    expect(storage.getItem('events_queue')).toBeNull();
  });

  it('switches to the mirror when it answers first', async () => {
    vi.stubGlobal('fetch', racingHealth('ru'));
    await expect(probeRoutes()).resolves.toBe('ru');
    expect(storage.getItem('api_route')).toBe('ru');
    expect(queued()).toEqual([['api_route', { route: 'ru', reason: 'probe', ms: expect.any(Number) }]]);
  });

  it('answers null and changes nothing when both fail, and never probes with an override', async () => {
    vi.stubGlobal('fetch', async () => new Response('down', { status: 503 }));
    await expect(probeRoutes()).resolves.toBeNull();
    storage.setItem('api_base', 'http://127.0.0.1:9');
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    await expect(probeRoutes()).resolves.toBeNull();
    expect(fetch).not.toHaveBeenCalled();
    expect(storage.getItem('api_route')).toBeNull();
  });
});
