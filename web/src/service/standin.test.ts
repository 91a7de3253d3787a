// @vitest-environment node
// The real client against the loopback stand-in service, started in this process.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startStandIn, type StandIn } from '../../../tools/standin/server.mjs';
import { flushEvents, storedEvents, track } from './analytics';
import { completeLogin, startEmailLogin } from './signin';
import { MemoryStorage, useMemoryStorage } from './test-support';
import { streamVariants, type VariantsError } from './variants';
import { recognizeChatImage } from './vision';

let standIn: StandIn;
let storage: MemoryStorage;

beforeAll(async () => {
  standIn = await startStandIn(0);
});
afterAll(async () => {
  vi.unstubAllGlobals();
  await standIn.close();
});
beforeEach(async () => {
  storage = useMemoryStorage();
  storage.setItem('api_base', standIn.url);
  await control('/__stand-in/reset', {});
});

async function control(path: string, body?: unknown): Promise<any> {
  const response = await fetch(standIn.url + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
  return response.json();
}
const script = (...rules: object[]) => control('/__stand-in/script', { rules });
const recorded = (path: string) => control(`/__stand-in/requests?path=${encodeURIComponent(path)}`);

const REQUEST = { context: [{ role: 'them', text: 'Созвонимся завтра?' }], reply_to: null, draft: '', tone: 'short', lang: 'ru', target_app: 'desktop', n: 3, mode: 'variants' };
const SHORT = ['Да, договорились.', 'Хорошо, сделаю.', 'Принято.'];

interface Outcome {
  deltas: string[];
  variants: Array<[number, string]>;
  done: number;
  errors: VariantsError[];
}

async function run(body: object = REQUEST, signal?: AbortSignal, onDelta?: () => void): Promise<Outcome> {
  const outcome: Outcome = { deltas: [], variants: [], done: 0, errors: [] };
  const pieces = new Map<number, string>();
  await streamVariants(body, {
    onDelta: (index, piece) => {
      pieces.set(index, (pieces.get(index) ?? '') + piece);
      outcome.deltas.push(piece);
      onDelta?.();
    },
    onVariant: (index, text) => {
      expect(pieces.get(index)).toBe(text); // the pieces add up to the finished text
      outcome.variants.push([index, text]);
    },
    onDone: () => outcome.done++,
    onError: (code) => outcome.errors.push(code),
  }, signal);
  return outcome;
}

describe('variants through the stand-in', () => {
  it('streams three variants with a device token, a request id and a session id', async () => {
    const outcome = await run();
    expect(outcome.variants).toEqual(SHORT.map((text, i) => [i, text]));
    expect(outcome).toMatchObject({ done: 1, errors: [] });

    const [device] = await recorded('/v1/auth/device');
    expect(device.body).toEqual({ device_id_hash: expect.stringMatching(/^[0-9a-f]{64}$/), app_version: 'desktop-0.3.65' });
    const [suggest] = await recorded('/v1/suggest');
    expect(suggest.headers.authorization).toBe('Bearer ' + storage.getItem('token'));
    expect(suggest.headers['x-request-id']).toMatch(/^[0-9a-f-]{36}$/);
    expect(suggest.headers['x-session-id']).toMatch(/^[0-9a-f-]{36}$/);
    expect(suggest.headers['content-type']).toBe('application/json');
    expect(suggest.body).toEqual(REQUEST);
  });

  it.each([
    ['UTF-8 characters split across chunks', { splitUtf8: true }, 3, 1, []],
    ['events split into 7-byte chunks', { chunkBytes: 7 }, 3, 1, []],
    ['a stream without "done"', { omitDone: true }, 3, 0, ['server']],
    ['malformed event data', { badJson: true }, 0, 0, ['server']],
    ['a variant index of 3', { events: [{ event: 'variant.delta', data: { index: 3, delta: 'x' } }] }, 0, 0, ['server']],
    ['"done" before any variant', { events: [{ event: 'done', data: {} }] }, 0, 0, ['server']],
    ['an "error" event', { events: [{ event: 'error', data: { detail: 'x' } }] }, 0, 0, ['server']],
    ['a 500', { status: 500 }, 0, 0, ['server']],
    ['a dropped connection', { destroy: true, always: true }, 0, 0, ['offline']],
  ])('%s', async (_name, rule, variants, done, errors) => {
    await script({ path: '/v1/suggest', ...rule });
    const outcome = await run();
    expect(outcome.variants).toHaveLength(variants);
    if (variants) expect(outcome.variants.map(([, text]) => text)).toEqual(SHORT);
    expect(outcome.done).toBe(done);
    expect(outcome.errors).toEqual(errors);
  });

  it('renews the token after one 401 and delivers the variants once', async () => {
    await run(); // obtains a device token
    const before = storage.getItem('token');
    await script({ path: '/v1/suggest', status: 401 });
    const outcome = await run();
    expect(outcome).toMatchObject({ done: 1, errors: [] });
    expect(outcome.variants).toHaveLength(3);
    expect(storage.getItem('token')).not.toBe(before);
    expect(await recorded('/v1/auth/device')).toHaveLength(2);
  });

  it('reports "empty" for an empty context', async () => {
    const outcome = await run({ ...REQUEST, context: [], draft: '  ' });
    expect(outcome).toEqual({ deltas: [], variants: [], done: 0, errors: ['empty'] });
  });

  it('calls nothing more after the caller aborts mid-stream', async () => {
    await script({ path: '/v1/suggest', hangAfter: 2 });
    const caller = new AbortController();
    const outcome = await run(REQUEST, caller.signal, () => caller.abort());
    expect(outcome).toEqual({ deltas: ['Да, '], variants: [], done: 0, errors: [] });
  });
});

describe('other calls against the stand-in', () => {
  it('uploads analytics with the batch session and removes what was accepted', async () => {
    track('popup_opened', { ms: 12 });
    await flushEvents();
    const [upload] = await recorded('/v1/events');
    expect(upload.headers['x-session-id']).toBe(upload.body.session);
    expect(upload.body.events.map((e: { name: string }) => e.name)).toEqual(['session_start', 'popup_opened']);
    expect(storedEvents()).toEqual([]);
  });

  it('recognises a chat image and completes an e-mail sign-in', async () => {
    const messages = await recognizeChatImage('aGVsbG8=', 'Telegram');
    expect(messages?.map((m) => m.role)).toEqual(['them', 'me', 'them']);

    expect(await startEmailLogin('me@example.test')).toBe(true);
    const [signin] = await control('/__stand-in/signins');
    expect(await completeLogin(signin.token)).toBe('accepted');
    expect(JSON.parse(storage.getItem('account')!)).toEqual({ provider: 'email', email: 'me@example.test' });
  });
});
