// Which address a service request goes to: the developer override, or one of the two built-in
// routes (the service host and its regional mirror), chosen by a race of health probes and
// switched on a transport failure. Only the main window runs the probe; every page reads the route.

import { queueClientEvent } from './client-events';
import { DEFAULT_API, MIRROR_API, withoutTrailingSlash } from './endpoints';
import { KEYS, readText, removeKey, writeText } from './storage';

export type Route = 'main' | 'ru';

/** The developer override cleaned as the built-in addresses are, or an empty text when none is set. */
export function apiOverride(): string {
  return withoutTrailingSlash(readText(KEYS.apiBase) ?? '');
}

export function routingOn(): boolean {
  return apiOverride() === '';
}

export function apiBase(): string {
  const override = apiOverride();
  if (override) return override;
  return readText(KEYS.apiRoute) === 'ru' ? MIRROR_API : DEFAULT_API;
}

/** The server a call is bound to: it must not change while the call runs. */
export function configuredServer(): string {
  return apiOverride() || DEFAULT_API;
}

export function assertServerUnchanged(expected: string): void {
  if (configuredServer() !== expected) throw new Error('api-server-changed');
}

export function setApiRoute(route: Route, reason: string, ms: number | null): void {
  const stored = readText(KEYS.apiRoute);
  if (stored === route || (route === 'main' && stored === null)) return;
  writeText(KEYS.apiRoute, route);
  queueClientEvent('api_route', { route, reason, ms });
}

/** Switches to the other route; answers false while an override is set. */
export function failoverRoute(): boolean {
  if (!routingOn()) return false;
  setApiRoute(readText(KEYS.apiRoute) === 'ru' ? 'main' : 'ru', 'failover', null);
  return true;
}

/**
 * Sets or clears the developer override. A token belongs to the server that issued it, so the
 * token and the account go with the old address.
 */
export function setApiOverride(url: string): void {
  const value = withoutTrailingSlash(url);
  if (value) writeText(KEYS.apiBase, value);
  else removeKey(KEYS.apiBase);
  removeKey(KEYS.token);
  removeKey(KEYS.account);
}

export async function probeRoutes(timeoutMs = 5_000): Promise<Route | null> {
  if (!routingOn()) return null;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  const started = Date.now();
  const probe = async (route: Route, base: string): Promise<Route> => {
    const response = await fetch(base + '/health', { cache: 'no-store', signal: controller.signal });
    void response.body?.cancel().catch(() => undefined);
    if (!response.ok) throw new Error('health ' + response.status);
    return route;
  };
  try {
    const route = await Promise.any([probe('main', DEFAULT_API), probe('ru', MIRROR_API)]);
    setApiRoute(route, 'probe', Math.round(Date.now() - started));
    return route;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
    controller.abort(); // cancels the slower probe
  }
}

let probeTimer: ReturnType<typeof setInterval> | null = null;

export function startRouteProbe(intervalMs = 600_000): void {
  if (probeTimer !== null) return;
  void probeRoutes();
  probeTimer = setInterval(() => void probeRoutes(), intervalMs);
}
