// Product analytics: events (counters, codes, durations — never message text) are kept in local
// storage, one key per event, and uploaded in batches of one session. The store is shared by all
// windows; a named lock keeps two windows from uploading the same batch where the web view has one.

import { type Platform, detectPlatform } from '../platform';
import { APP_VERSION } from '../version';
import { analyticsOn } from './client-events';
import { apiFetch } from './fetch';
import {
  KEY_PREFIXES, KEYS, isPlainObject, keysWithPrefix, readJsonArray, readJsonObject, readText, removeKey, writeJson,
  writeText,
} from './storage';
import { getToken } from './token';

export { analyticsOn, queueClientEvent } from './client-events';

export interface AnalyticsEvent {
  id: string;
  session: string;
  name: string;
  ts: number;
  props: Record<string, unknown>;
}

export const EVENT_LIMIT = 500;
export const SESSION_IDLE_MS = 1_800_000;
export const UPLOAD_THRESHOLD = 20;
export const UPLOAD_INTERVAL_MS = 30_000;
export const BATCH_SIZE = 100;

/** The platform analytics events report: the one the pages detect ("linux" here, never "macos"). */
export function platform(): Platform {
  return detectPlatform();
}

function baseProps(): Record<string, unknown> {
  return { platform: platform(), app_version: APP_VERSION };
}

function sessionOf(event: { session?: unknown }): string {
  return typeof event.session === 'string' ? event.session : '';
}

interface StoredEvent {
  key: string;
  event: AnalyticsEvent;
}

// Removal goes by the key an event was found under: a value written by hand or by an older
// version may carry another id or none, and removing by its id would leave it to be sent forever.
function storedEntries(): StoredEvent[] {
  const entries: StoredEvent[] = [];
  for (const key of keysWithPrefix(KEY_PREFIXES.analyticsEvent)) {
    const value = readJsonObject(key);
    if (!value || typeof value.name !== 'string' || typeof value.ts !== 'number' || !Number.isFinite(value.ts)) continue;
    entries.push({ key, event: value as unknown as AnalyticsEvent });
  }
  return entries.sort((a, b) => a.event.ts - b.event.ts);
}

/** The stored events, oldest first; values that are not events are skipped. */
export function storedEvents(): AnalyticsEvent[] {
  return storedEntries().map((entry) => entry.event);
}

function eventKey(id: string): string {
  return KEY_PREFIXES.analyticsEvent + id;
}

function storeEvent(event: AnalyticsEvent): void {
  writeJson(eventKey(event.id), event);
  const entries = storedEntries();
  for (const old of entries.slice(0, Math.max(0, entries.length - EVENT_LIMIT))) removeKey(old.key);
}

function removeEverything(): void {
  for (const key of keysWithPrefix(KEY_PREFIXES.analyticsEvent)) removeKey(key);
  removeKey(KEYS.eventsQueue);
}

export function setAnalyticsOn(on: boolean): void {
  writeText(KEYS.analyticsOff, on ? '0' : '1');
  if (!on) {
    removeEverything();
    removeKey(KEYS.session);
  }
}

function storedSessionId(): string {
  const session = readJsonObject(KEYS.session);
  return typeof session?.id === 'string' ? session.id : '';
}

export function currentSessionId(): string {
  if (!analyticsOn()) return '';
  const now = Date.now();
  const stored = readJsonObject(KEYS.session);
  const reusable =
    stored !== null &&
    typeof stored.id === 'string' &&
    stored.id !== '' &&
    stored.version === APP_VERSION &&
    typeof stored.last === 'number' &&
    now - stored.last <= SESSION_IDLE_MS;
  const id = reusable ? (stored.id as string) : crypto.randomUUID();
  writeJson(KEYS.session, { id, last: now, version: APP_VERSION });
  if (!reusable) storeEvent({ id: crypto.randomUUID(), session: id, name: 'session_start', ts: now, props: baseProps() });
  return id;
}

export function track(name: string, props: Record<string, unknown> = {}): void {
  if (!analyticsOn()) return;
  const session = currentSessionId();
  storeEvent({ id: crypto.randomUUID(), session, name, ts: Date.now(), props: { ...props, ...baseProps() } });
  if (storedEvents().length >= UPLOAD_THRESHOLD) void flushEvents();
}

/**
 * Stores an event made elsewhere (the native update metrics); a repeated id replaces the earlier one.
 * An event without a text name or a finite time is refused: it would never be counted, capped or sent.
 */
export function recordExternalEvent(event: { id: string; name: string; ts: number; props?: Record<string, unknown> }): void {
  if (!analyticsOn()) return;
  if (typeof event.name !== 'string' || typeof event.ts !== 'number' || !Number.isFinite(event.ts)) return;
  const session = event.name === 'app_started' ? currentSessionId() : storedSessionId();
  const id = typeof event.id === 'string' && event.id !== '' ? event.id : crypto.randomUUID();
  storeEvent({ id, session, name: event.name, ts: event.ts, props: isPlainObject(event.props) ? event.props : {} });
}

/** Moves the client's own queued events into the store, under the session then current. */
function adoptLegacyQueue(): void {
  if (analyticsOn()) {
    const queue = readJsonArray(KEYS.eventsQueue) ?? [];
    const session = storedSessionId();
    queue.forEach((entry, position) => {
      if (!isPlainObject(entry) || typeof entry.name !== 'string' || typeof entry.ts !== 'number' || !Number.isFinite(entry.ts)) return;
      const id = typeof entry.id === 'string' && entry.id !== '' ? entry.id : `legacy-${entry.ts}-${entry.name}-${position}`;
      const own = typeof entry.session === 'string' ? entry.session : session;
      storeEvent({ id, session: own, name: entry.name, ts: entry.ts, props: isPlainObject(entry.props) ? entry.props : {} });
    });
  }
  removeKey(KEYS.eventsQueue);
}

let flushing = false;

async function uploadAll(): Promise<void> {
  let retriedAfter401 = false;
  for (;;) {
    const entries = storedEntries();
    if (entries.length === 0) return;
    const session = sessionOf(entries[0].event);
    const sending = entries.filter((entry) => sessionOf(entry.event) === session).slice(0, BATCH_SIZE);
    const batch = sending.map((entry) => entry.event);
    const token = await getToken();
    if (!analyticsOn()) {
      removeEverything();
      return;
    }
    const response = await apiFetch('/v1/events', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token, 'X-Session-Id': session },
      body: JSON.stringify({ events: batch, session }),
    });
    void response.body?.cancel().catch(() => undefined);
    if (response.status === 401 && !retriedAfter401) {
      retriedAfter401 = true;
      // Another window may have stored a fresh token meanwhile; only the refused one goes.
      if (readText(KEYS.token) === token) removeKey(KEYS.token);
      continue;
    }
    const permanent = response.status >= 400 && response.status < 500 && ![401, 403, 429].includes(response.status);
    if (!response.ok && !permanent) return; // kept for a later flush
    for (const entry of sending) removeKey(entry.key);
  }
}

export async function flushEvents(): Promise<void> {
  if (!analyticsOn()) {
    removeEverything();
    return;
  }
  if (flushing) return;
  flushing = true;
  try {
    const locks = typeof navigator === 'undefined' ? undefined : navigator.locks;
    if (locks?.request) await locks.request('analytics_flush', () => uploadAll());
    else await uploadAll();
  } catch {
    // a failed upload keeps the events for the next tick
  } finally {
    flushing = false;
  }
}

let started = false;

/** Runs once per page: adopts the legacy queue and starts the uploader. */
export function startAnalytics(): void {
  if (started) return;
  started = true;
  adoptLegacyQueue();
  setInterval(() => void flushEvents(), UPLOAD_INTERVAL_MS);
  if (typeof window !== 'undefined') {
    window.addEventListener('online', () => void flushEvents());
    window.addEventListener('pagehide', () => void flushEvents());
  }
  void flushEvents();
}

/** Names the settings, inline and update pages use for the same operations. */
export const trackEvent = track;
export const analyticsSessionId = currentSessionId;
export const queueNativeEvent = recordExternalEvent;
export const analyticsEnabled = { read: analyticsOn, write: setAnalyticsOn } as const;
