// Test helpers for the service client: an in-memory local storage that can be made to refuse
// writes, and small response builders.

import { vi } from 'vitest';

export class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  refuseWrites = false;

  get length(): number {
    return this.items.size;
  }
  clear(): void {
    this.items.clear();
  }
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
  setItem(key: string, value: string): void {
    if (this.refuseWrites) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    this.items.set(key, String(value));
  }
}

/** Installs a fresh storage as `localStorage`; undone by `vi.unstubAllGlobals()`. */
export function useMemoryStorage(): MemoryStorage {
  const storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
  return storage;
}

/** Makes any fetch a test did not stub fail loudly instead of reaching the network. */
export function forbidNetwork(): void {
  vi.stubGlobal('fetch', async (input: unknown) => {
    throw new Error('unexpected network call: ' + urlOf(input));
  });
}

export function jsonResponse(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

/** A body delivered in the given pieces, as separate network chunks. */
export function chunkedResponse(pieces: Uint8Array[], status = 200): Response {
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const piece of pieces) controller.enqueue(piece);
      controller.close();
    },
  });
  return new Response(stream, { status });
}

/** A fetch that never answers and fails like a real one when its signal aborts. */
export function hangingFetch(_url: string, init?: RequestInit): Promise<Response> {
  return new Promise((_resolve, reject) => {
    init?.signal?.addEventListener('abort', () => reject(new DOMException('This operation was aborted', 'AbortError')));
  });
}

export function urlOf(input: unknown): string {
  return typeof input === 'string' ? input : input instanceof URL ? input.href : (input as Request).url;
}
