// The analytics switch and the small queue of the service client's own events ("api_route",
// "api_unreachable"). These events carry no session; the analytics store adopts them the next
// time a page starts it. Kept apart from the uploader so that the request wrapper can record
// events without depending on the code that uploads them.

import { KEYS, readJsonArray, readText, writeJson } from './storage';

export const LEGACY_QUEUE_LIMIT = 500;

export function analyticsOn(): boolean {
  return readText(KEYS.analyticsOff) !== '1';
}

export function queueClientEvent(name: string, props: Record<string, unknown>): void {
  if (!analyticsOn()) return;
  try {
    const queue = readJsonArray(KEYS.eventsQueue) ?? [];
    queue.push({ name, ts: Date.now(), props });
    writeJson(KEYS.eventsQueue, queue.slice(-LEGACY_QUEUE_LIMIT));
  } catch {
    // analytics never get in the way of a request
  }
}
