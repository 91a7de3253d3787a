import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import {
  currentSessionId, flushEvents, recordExternalEvent, setAnalyticsOn, startAnalytics, storedEvents, track,
} from './analytics';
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
  expect(events[0].props).toEqual({ platform: expect.stringMatching(/^(windows|macos)$/), app_version: '0.3.65' });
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
