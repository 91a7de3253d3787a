// `apiFetch`, the one way pages reach the service: a time limit per attempt, one more attempt on
// the other route after a transport failure, and a guard against mixing two servers in one call
// when the developer override changes under it. HTTP error statuses are answers, not failures.

import { queueClientEvent } from './client-events';
import { ALT_HOSTING_DOMAIN, DEFAULT_API, MIRROR_API, OWN_DOMAIN } from './endpoints';
import { apiBase, assertServerUnchanged, configuredServer, failoverRoute } from './routes';

export class ApiTimeout extends Error {
  constructor() {
    super('API timeout');
    this.name = 'ApiTimeout';
  }
}

export const DEFAULT_TIMEOUT_MS = 12_000;

function onDomain(host: string, domain: string): boolean {
  return host === domain || host.endsWith('.' + domain);
}

/** Which kind of host a failed request went to; never the address itself. */
export function hostKind(base: string): 'ru' | 'vercel' | 'own' | 'custom' {
  // A build that points both routes at one address has no mirror to tell apart.
  if (base === MIRROR_API && MIRROR_API !== DEFAULT_API) return 'ru';
  let host = '';
  try {
    host = new URL(base).hostname.toLowerCase();
  } catch {
    return 'custom';
  }
  if (onDomain(host, ALT_HOSTING_DOMAIN)) return 'vercel';
  if (onDomain(host, OWN_DOMAIN)) return 'own';
  return 'custom';
}

/** "/v1/auth/device" → "/v1/auth": enough to tell the endpoints apart, nothing of a query. */
export function pathKind(path: string): string {
  return path.split('?')[0].split('/').slice(0, 3).join('/').slice(0, 32);
}

export async function apiFetch(path: string, init: RequestInit = {}, timeoutMs = DEFAULT_TIMEOUT_MS): Promise<Response> {
  const server = configuredServer();
  const callerSignal = init.signal ?? null;
  let timedOut = false;
  for (let attempt = 0; attempt < 2; attempt++) {
    assertServerUnchanged(server);
    const controller = new AbortController();
    const followCaller = () => controller.abort(callerSignal?.reason);
    if (callerSignal?.aborted) controller.abort(callerSignal.reason);
    else callerSignal?.addEventListener('abort', followCaller);
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    const base = apiBase(); // anew per attempt: a failover sends the second one elsewhere
    let response: Response;
    try {
      response = await fetch(base + path, { ...init, signal: controller.signal });
    } catch (failure) {
      controller.abort();
      if (callerSignal?.aborted) throw failure;
      assertServerUnchanged(server);
      queueClientEvent('api_unreachable', { host: hostKind(base), path: pathKind(path) });
      if (attempt === 1 || !failoverRoute()) throw timedOut ? new ApiTimeout() : failure;
      continue;
    } finally {
      clearTimeout(timer);
      callerSignal?.removeEventListener('abort', followCaller);
    }
    if (configuredServer() !== server) {
      void response.body?.cancel().catch(() => undefined);
      throw new Error('api-server-changed');
    }
    return response;
  }
  throw new Error('API unavailable');
}
