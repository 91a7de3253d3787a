// Test helper for the files that run the real client against the loopback stand-in service: the
// stand-in is started in this process for the file, and before each test its recordings and
// scripts are reset and a fresh in-memory storage points the client at it.

import { afterAll, beforeAll, beforeEach, vi } from 'vitest';
import { startStandIn, type StandIn } from '../../../tools/standin/server.mjs';
import { useMemoryStorage, type MemoryStorage } from './test-support';

/** A control endpoint's JSON answer: tests read its fields as they expect them. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- each test knows the answer's shape
type ControlAnswer = any;

export interface StandInSession {
  /** The stand-in's address, once the file's tests have begun. */
  readonly url: string;
  /** The storage the current test's client reads. */
  readonly storage: MemoryStorage;
  /** Calls a control endpoint (POST when there is a body) and answers its JSON. */
  control(path: string, body?: unknown): Promise<ControlAnswer>;
  /** Scripts the stand-in's answers with `rules`. */
  script(...rules: object[]): Promise<unknown>;
  /** The requests the stand-in received on `path`, oldest first. */
  recorded(path: string): Promise<ControlAnswer>;
}

/** Registers the file's hooks around the stand-in; call it once, at the top of a test file. */
export function withStandIn(): StandInSession {
  let standIn: StandIn | undefined;
  let storage: MemoryStorage | undefined;
  const session: StandInSession = {
    get url() {
      if (!standIn) throw new Error('the stand-in starts before the first test');
      return standIn.url;
    },
    get storage() {
      if (!storage) throw new Error('the storage is installed before each test');
      return storage;
    },
    async control(path, body) {
      const response = await fetch(session.url + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
      return response.json();
    },
    script: (...rules) => session.control('/__stand-in/script', { rules }),
    recorded: (path) => session.control(`/__stand-in/requests?path=${encodeURIComponent(path)}`),
  };
  beforeAll(async () => {
    standIn = await startStandIn(0);
  });
  afterAll(async () => {
    vi.unstubAllGlobals();
    await standIn?.close();
  });
  beforeEach(async () => {
    storage = useMemoryStorage();
    storage.setItem('api_base', session.url);
    await session.control('/__stand-in/reset', {});
  });
  return session;
}
