import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import {
  currentSessionId, flushEvents, recordExternalEvent, setAnalyticsOn, startAnalytics, storedEvents, track,
} from './analytics';
import { queueClientEvent } from './client-events';
import { MemoryStorage, forbidNetwork, urlOf, useMemoryStorage } from './test-support';

let storage: MemoryStorage;
let uploads: Array<{ session: string; header: string | null; auth: string | null; names: string[] }>;

beforeEach(() => {
  storage = useMemoryStorage();
  storage.setItem('token', 'tok');
  uploads = [];
  forbidNetwork();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

/** Answers uploads with the given statuses in turn (the last one repeats). */
function service(...statuses: number[]) {
  vi.stubGlobal('fetch', async (input: unknown, init: RequestInit) => {
    expect(urlOf(input)).toMatch(/\/v1\/events$/);
    const body = JSON.parse(String(init.body));
    const headers = new Headers(init.headers);
    uploads.push({
      session: body.session,
      header: headers.get('X-Session-Id'),
      auth: headers.get('Authorization'),
      names: body.events.map((e: { name: string }) => e.name),
    });
    return new Response(null, { status: statuses.length > 1 ? statuses.shift()! : statuses[0] });
  });
}

function seed(count: number, session: string, from = 1_000) {
  for (let i = 0; i < count; i++) {
    const event = { id: `${session}-${i}`, session, name: `e${i}`, ts: from + i, props: {} };
    storage.setItem('analytics_event:' + event.id, JSON.stringify(event));
  }
}

it('uploads 250 events of one session as 100, 100 and 50', async () => {
  seed(250, 's1');
  service(204);
  await flushEvents();
  expect(uploads.map((u) => u.names.length)).toEqual([100, 100, 50]);
  expect(uploads[0]).toMatchObject({ session: 's1', header: 's1', auth: 'Bearer tok' });
  expect(uploads[0].names.slice(0, 2)).toEqual(['e0', 'e1']);
  expect(storedEvents()).toEqual([]);
});

it('uploads two sessions as two batches, the older first', async () => {
  seed(2, 'late', 5_000);
  seed(3, 'early', 1_000);
  service(204);
  await flushEvents();
  expect(uploads.map((u) => [u.session, u.names.length])).toEqual([['early', 3], ['late', 2]]);
});

it('removes an uploaded value by the key it was found under, whatever id it carries', async () => {
  storage.setItem('analytics_event:by-hand', JSON.stringify({ name: 'old_form', ts: 5 }));
  storage.setItem('analytics_event:renamed', JSON.stringify({ id: 'other', session: '', name: 'moved', ts: 6, props: {} }));
  service(204, 204, 503); // the 503 ends a runaway loop instead of hanging the test
  await flushEvents();
  expect(uploads.map((u) => u.names)).toEqual([['old_form', 'moved']]);
  expect(storage.getItem('analytics_event:by-hand')).toBeNull();
  expect(storage.getItem('analytics_event:renamed')).toBeNull();
});

it('keeps everything on 429 and drops only the refused batch on 400', async () => {
  seed(2, 'a', 1_000);
  seed(2, 'b', 2_000);
  service(429);
  await flushEvents();
  expect(uploads).toHaveLength(1);
  expect(storedEvents()).toHaveLength(4);

  service(400, 204);
  await flushEvents();
  expect(uploads.slice(1).map((u) => u.session)).toEqual(['a', 'b']);
  expect(storedEvents()).toEqual([]);
});

it('after a 401 drops the refused token, takes a new one and tries once more', async () => {
  seed(1, 's');
  let deviceCalls = 0;
  const statuses = [401, 401];
  vi.stubGlobal('fetch', async (input: unknown, init: RequestInit) => {
    if (urlOf(input).endsWith('/v1/auth/device')) {
      deviceCalls++;
      return new Response(JSON.stringify({ access_token: 'fresh' }), { status: 200 });
    }
    uploads.push({ session: '', header: null, auth: new Headers(init.headers).get('Authorization'), names: [] });
    return new Response(null, { status: statuses.shift() ?? 204 });
  });
  await flushEvents();
  expect(uploads.map((u) => u.auth)).toEqual(['Bearer tok', 'Bearer fresh']);
  expect(deviceCalls).toBe(1);
  expect(storedEvents()).toHaveLength(1); // the second 401 keeps the events
});

it('switching analytics off during the token request removes everything', async () => {
  seed(3, 's');
  storage.removeItem('token');
  storage.setItem('events_queue', '[]');
  vi.stubGlobal('fetch', async () => {
    setAnalyticsOn(false);
    return new Response(JSON.stringify({ access_token: 'new' }), { status: 200 });
  });
  await flushEvents();
  expect(storage.length).toBe(3); // analytics_off, device_id, token
  expect(storage.getItem('analytics_off')).toBe('1');
});

it('starts a new session for another version and records "session_start" with it', () => {
  storage.setItem('session', JSON.stringify({ id: 'old', last: Date.now(), version: '0.3.64' }));
  const id = currentSessionId();
  expect(id).not.toBe('old');
  expect(currentSessionId()).toBe(id);
  const events = storedEvents();
  expect(events.map((e) => [e.name, e.session])).toEqual([['session_start', id]]);
  expect(events[0].props).toEqual({ platform: expect.stringMatching(/^(windows|macos|linux)$/), app_version: '0.3.65' });
});

it('tracks with platform and version, keeps the newest 500, and leaves external events in their own session', async () => {
  service(503);
  seed(500, 'old', 1);
  track('variant_inserted', { index: 1 });
  await vi.waitFor(() => expect(uploads).toHaveLength(1)); // 20 or more stored start an upload
  const events = storedEvents();
  expect(events).toHaveLength(500);
  expect(events[0].id).toBe('old-2'); // the oldest two made room for "session_start" and the event
  expect(events.at(-1)).toMatchObject({ name: 'variant_inserted', props: { index: 1, app_version: '0.3.65' } });

  recordExternalEvent({ id: 'm1', name: 'update_installed', ts: Date.now() + 1, props: { ok: true } });
  recordExternalEvent({ id: 'm1', name: 'update_installed', ts: Date.now() + 2, props: { ok: false } });
  const external = storedEvents().filter((e) => e.id === 'm1');
  expect(external).toEqual([{ id: 'm1', session: currentSessionId(), name: 'update_installed', ts: expect.any(Number), props: { ok: false } }]);
});

it('adopts the legacy queue once at start and removes it', async () => {
  vi.useFakeTimers();
  service(503);
  storage.setItem('session', JSON.stringify({ id: 'cur', last: Date.now(), version: '0.3.65' }));
  storage.setItem('events_queue', JSON.stringify([
    { name: 'api_route', ts: 10, props: { route: 'ru' } },
    { name: 'api_unreachable', ts: 11, props: {}, id: 'own-id', session: 'other' },
    'junk',
  ]));
  startAnalytics();
  expect(storage.getItem('events_queue')).toBeNull();
  expect(storedEvents().map((e) => [e.id, e.session])).toEqual([['legacy-10-api_route-0', 'cur'], ['own-id', 'other']]);
  await vi.advanceTimersByTimeAsync(30_000);
  expect(uploads.length).toBeGreaterThanOrEqual(2); // once at start, then on the timer
});

it.each([
  [403, true], [429, true], [500, true], [503, true],
  [400, false], [404, false], [409, false], [422, false], [200, false], [204, false],
])('an answer %i keeps the batch: %s', async (status, kept) => {
  seed(2, 's');
  service(status);
  await flushEvents();
  expect(uploads).toHaveLength(1);
  expect(storedEvents()).toHaveLength(kept ? 2 : 0);
});

it('after a 401 keeps a token another window stored meanwhile and retries with it', async () => {
  seed(1, 's');
  const auth: Array<string | null> = [];
  vi.stubGlobal('fetch', async (input: unknown, init: RequestInit) => {
    if (urlOf(input).endsWith('/v1/auth/device')) throw new Error('no new token is needed');
    auth.push(new Headers(init.headers).get('Authorization'));
    if (auth.length === 1) {
      storage.setItem('token', 'other');
      return new Response(null, { status: 401 });
    }
    return new Response(null, { status: 204 });
  });
  await flushEvents();
  expect(auth).toEqual(['Bearer tok', 'Bearer other']);
  expect(storage.getItem('token')).toBe('other');
  expect(storedEvents()).toEqual([]);
});

it('records nothing while analytics are off, and switching off forgets the session', () => {
  currentSessionId();
  expect(storage.getItem('session')).not.toBeNull();
  setAnalyticsOn(false);
  expect(storage.getItem('session')).toBeNull();
  track('variant_inserted');
  recordExternalEvent({ id: 'm1', name: 'app_started', ts: Date.now() });
  queueClientEvent('api_route', { route: 'ru' });
  expect(currentSessionId()).toBe('');
  expect(storage.getItem('session')).toBeNull();
  expect(storage.getItem('events_queue')).toBeNull();
  expect(storedEvents()).toEqual([]);
});

it('refuses an external event whose time is not a finite number', () => {
  for (const ts of [Number.NaN, Number.POSITIVE_INFINITY, Number.NEGATIVE_INFINITY, '5' as unknown as number]) {
    recordExternalEvent({ id: 'bad', name: 'update_installed', ts });
  }
  expect(storage.getItem('analytics_event:bad')).toBeNull();
  recordExternalEvent({ id: 'good', name: 'update_installed', ts: 7 });
  expect(storedEvents().map((e) => e.id)).toEqual(['good']);
});

it('starts an upload when the 20th event is stored, not before', async () => {
  service(204);
  currentSessionId(); // "session_start" is the first stored event
  for (let i = 0; i < 18; i++) track('e');
  expect(storedEvents()).toHaveLength(19);
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(uploads).toHaveLength(0);
  track('e');
  await vi.waitFor(() => expect(uploads).toHaveLength(1));
  expect(uploads[0].names).toHaveLength(20);
});

it('keeps a session used within the last 30 minutes and starts a new one after', () => {
  vi.useFakeTimers();
  vi.setSystemTime(10_000_000);
  const first = currentSessionId();
  vi.setSystemTime(10_000_000 + 1_800_000);
  expect(currentSessionId()).toBe(first);
  vi.setSystemTime(10_000_000 + 2 * 1_800_000 + 1);
  expect(currentSessionId()).not.toBe(first);
  expect(storedEvents().filter((e) => e.name === 'session_start')).toHaveLength(2);
});

it('runs one flush at a time in a page', async () => {
  seed(3, 's');
  let release: () => void = () => undefined;
  vi.stubGlobal('fetch', async (_input: unknown, init: RequestInit) => {
    uploads.push({ session: '', header: null, auth: null, names: JSON.parse(String(init.body)).events });
    await new Promise<void>((resolve) => { release = resolve; });
    return new Response(null, { status: 204 });
  });
  const first = flushEvents();
  await vi.waitFor(() => expect(uploads).toHaveLength(1));
  await flushEvents(); // returns at once: the first is still running
  release();
  await first;
  expect(uploads).toHaveLength(1);
  expect(storedEvents()).toEqual([]);
});

it('reports "linux" as the platform in a Linux web view', () => {
  vi.stubGlobal('navigator', {
    userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15',
    platform: 'Linux x86_64',
  });
  track('variant_inserted');
  expect(storedEvents().map((e) => e.props.platform)).toEqual(['linux', 'linux']); // with "session_start"
});
