// The real client against the loopback stand-in service, started in this process.
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../bridge';
import { savePackage } from '../knowledge';
import { addFacts, saveScenario } from '../personal';
import { flushEvents, storedEvents, track } from './analytics';
import { completeLogin, startEmailLogin } from './signin';
import { withStandIn } from './standin-support';
import { suggest, type SuggestRequest } from './suggest';
import type { VariantsError } from './variants';
import { recognizeChatImage } from './vision';

const standIn = withStandIn();
const { control, script, recorded } = standIn;

const REQUEST: SuggestRequest = { context: 'Созвонимся завтра?', draft: '', tone: 'short', app: '', n: 3 };
const SHORT = ['Да, договорились.', 'Хорошо, сделаю.', 'Принято.'];

interface Outcome {
  deltas: string[];
  variants: Array<[number, string]>;
  done: number;
  errors: VariantsError[];
  streamed: string[];
}

async function run(request: SuggestRequest = REQUEST, signal?: AbortSignal, onDelta?: () => void): Promise<Outcome> {
  const outcome: Outcome = { deltas: [], variants: [], done: 0, errors: [], streamed: [] };
  const pieces = new Map<number, string>();
  await suggest(request, {
    onDelta: (index, piece) => {
      pieces.set(index, (pieces.get(index) ?? '') + piece);
      outcome.deltas.push(piece);
      onDelta?.();
    },
    onVariant: (index, text) => {
      outcome.variants.push([index, text]);
      outcome.streamed.push(pieces.get(index) ?? '');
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
    expect(device.headers.authorization).toBeUndefined();
    const [request] = await recorded('/v1/suggest');
    expect(request.headers.authorization).toBe('Bearer ' + standIn.storage.getItem('token'));
    expect(request.headers['x-request-id']).toMatch(/^[0-9a-f-]{36}$/);
    expect(request.headers['x-session-id']).toMatch(/^[0-9a-f-]{36}$/);
    expect(request.headers['content-type']).toBe('application/json');
    expect(request.body).toMatchObject({
      context: [{ role: 'them', text: 'Созвонимся завтра?' }], reply_to: null, draft: '', tone: 'short', lang: 'ru',
      target_app: 'desktop', n: 3, mode: 'variants', notes: [], memory: [], custom_tone: '',
    });
  });

  it.each([
    ['UTF-8 characters split across chunks', { splitUtf8: true }, 3, 1, []],
    ['events split into 7-byte chunks', { chunkBytes: 7 }, 3, 1, []],
    ['CRLF line ends cut between CR and LF', { crlf: true, chunkBytes: 5 }, 3, 1, []],
    ['a stream without "done"', { omitDone: true }, 3, 0, ['server']],
    ['malformed event data', { badJson: true }, 0, 0, ['server']],
    ['a variant index of 3', { events: [{ event: 'variant.delta', data: { index: 3, delta: 'x' } }] }, 0, 0, ['server']],
    ['"done" before any variant', { events: [{ event: 'done', data: {} }] }, 0, 0, ['server']],
    ['an "error" event', { events: [{ event: 'error', data: { detail: 'x' } }] }, 0, 0, ['server']],
    ['a 500', { status: 500 }, 0, 0, ['server']],
    ['a second 401', { status: 401, times: 2 }, 0, 0, ['server']],
    ['a dropped connection', { destroy: true, always: true }, 0, 0, ['offline']],
  ])('%s', async (_name, rule, variants, done, errors) => {
    await script({ path: '/v1/suggest', ...rule });
    const outcome = await run();
    expect(outcome.variants).toHaveLength(variants);
    if (variants) expect(outcome.variants.map(([, text]) => text)).toEqual(SHORT);
    expect(outcome.streamed).toEqual(SHORT.slice(0, variants)); // the pieces add up to the finished texts
    expect(outcome.done).toBe(done);
    expect(outcome.errors).toEqual(errors);
  });

  it('renews the token after one 401 and sends the same body once more', async () => {
    await run(); // obtains a device token
    const before = standIn.storage.getItem('token');
    await control('/__stand-in/reset', { tokens: true }); // the service forgets it: the next call gets 401
    const outcome = await run({ ...REQUEST, messages: [{ role: 'them', text: 'Созвонимся завтра?' }] });
    expect(outcome).toMatchObject({ done: 1, errors: [] });
    expect(outcome.variants).toHaveLength(3);
    expect(standIn.storage.getItem('token')).not.toBe(before);
    const [refused, accepted] = await recorded('/v1/suggest');
    expect(refused.headers.authorization).toBe('Bearer ' + before);
    expect(accepted.headers.authorization).toBe('Bearer ' + standIn.storage.getItem('token'));
    expect(accepted.body).toEqual(refused.body);
    expect(await recorded('/v1/auth/device')).toHaveLength(1);
  });

  it('reports "empty" for an empty context', async () => {
    const outcome = await run({ ...REQUEST, context: ' ', draft: '  ' });
    expect(outcome).toEqual({ deltas: [], variants: [], done: 0, errors: ['empty'], streamed: [] });
  });

  it('calls nothing more after the caller aborts mid-stream', async () => {
    await script({ path: '/v1/suggest', hangAfter: 2 });
    const caller = new AbortController();
    const outcome = await run(REQUEST, caller.signal, () => caller.abort());
    expect(outcome).toEqual({ deltas: ['Да, '], variants: [], done: 0, errors: [], streamed: [] });
  });

  it('refuses a malformed body with a clear message', async () => {
    const token = await fetch(standIn.url + '/v1/auth/device', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ device_id_hash: 'a'.repeat(64), app_version: 'x' }),
    }).then((r) => r.json());
    const headers = {
      'Content-Type': 'application/json', Authorization: 'Bearer ' + token.access_token,
      'X-Request-Id': crypto.randomUUID(), 'X-Session-Id': '',
    };
    const base = {
      context: [], reply_to: null, draft: 'Черновик', tone: 'short', lang: 'ru', target_app: 'desktop', n: 3, mode: 'variants',
      profile: { role: 'personal', name: '', about: '', style: '', avoid: '', traits: {}, samples: [], style_profile: '' },
      notes: [], memory: [], custom_tone: '',
    };
    const send = (body: object, extra: Record<string, string> = {}) =>
      fetch(standIn.url + '/v1/suggest', { method: 'POST', headers: { ...headers, ...extra }, body: JSON.stringify(body) })
        .then(async (r) => [r.status, r.status === 200 ? null : (await r.json()).detail]);
    expect((await send(base))[0]).toBe(200);
    expect(await send({ ...base, reply_to: ' x' })).toEqual([400, expect.stringContaining('reply_to')]);
    expect(await send({ ...base, notes: Array(7).fill('n') })).toEqual([400, expect.stringContaining('notes')]);
    expect(await send({ ...base, support_brain: null })).toEqual([400, expect.stringContaining('support_brain')]);
    expect(await send({ ...base, extra: 1 })).toEqual([400, 'unknown fields: extra']);
    expect(await send(base, { 'Content-Type': 'text/plain' })).toEqual([400, expect.stringContaining('Content-Type')]);
  });
});

// One distinct secret of each kind the redaction knows, planted in every text the request carries.
const SECRETS = [
  'sk-' + 'A1'.repeat(10), 'ghp_' + 'B2'.repeat(12), 'github_pat_' + 'C3_'.repeat(8), 'Dd4.'.repeat(4),
  'E5e5E5e5E5', 'F6f6F6f6F6', 'G7g7G7g7G7', 'H8h8H8h8H8',
];
const [SK, GHP, PAT, BEARER, PASSWORD, API_KEY, URL_TOKEN, PEM_BODY] = SECRETS;
const PEM = `-----BEGIN RSA PRIVATE KEY-----\n${PEM_BODY}\n-----END RSA PRIVATE KEY-----`;

describe('redaction of the variants request', () => {
  afterEach(() => setTransport(null));

  it('lets no planted secret reach the service', async () => {
    saveScenario({ id: 's1', kind: 'support', name: 'Клиенты', voice: 'formal', instructions: '' });
    savePackage({
      version: 1, product: `Кофейня ${SK}`, style: `Вежливо, пароль: ${PASSWORD}`, rules: [`Ключ ${GHP}`],
      facts: [{ topic: 'Доставка', text: `api_key=${API_KEY}`, source: `https://x.test/?token=${URL_TOKEN}` }],
      examples: [{ question: 'Когда доставка?', answer: `Bearer ${BEARER}` }],
    }, 's1');
    addFacts([`Доставка курьером, токен: ${PASSWORD}`], 'manual');
    standIn.storage.setItem('style_samples', JSON.stringify([`мой ${PAT}`]));
    standIn.storage.setItem('telegram_import', JSON.stringify({
      author: 'me', name: 'Я',
      messages: [{ author: 'them', name: 'Анна', text: `Доставка курьером ${GHP}`, chat: 'Работа', at: 1 }],
    }));
    standIn.storage.setItem('ai_chats', '1');
    setTransport({ invoke: async () => [`Доставка: secret=${API_KEY} ${PEM}`] });

    const outcome = await run({
      context: `Когда доставка курьером? ${SK}`, draft: `Пароль: ${PASSWORD} ${PEM}`, tone: 'short', app: 'Telegram',
      messages: [
        { role: 'them', sender: `Анна ${GHP}`, text: `Когда доставка курьером? Bearer ${BEARER}` },
        { role: 'me', text: `https://x.test/a?access_token=${URL_TOKEN}&b=1` },
      ],
      notes: [`заметка ${PAT}`],
    });
    expect(outcome).toMatchObject({ done: 1, errors: [] });

    const [request] = await recorded('/v1/suggest');
    const sent = JSON.stringify(request.body);
    for (const secret of SECRETS) expect(sent).not.toContain(secret);
    // Every kind of field was there to be redacted.
    expect(request.body.notes).toHaveLength(3); // field, telegram, chats
    expect(request.body.memory).toHaveLength(1);
    expect(request.body.profile.samples).toHaveLength(1);
    expect(request.body.support_brain.examples).toHaveLength(1);
    expect(sent.split('[скрыто]').length - 1).toBeGreaterThanOrEqual(16);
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
    expect(JSON.parse(standIn.storage.getItem('account')!)).toEqual({ provider: 'email', email: 'me@example.test' });
  });

  it("answers the program's update check with a manifest that offers nothing to download", async () => {
    const manifest = standIn.url + '/downloads/windows/latest.json';
    const answer = await fetch(manifest);
    expect(answer.status).toBe(200);
    // What the updater reads: a version below every real one and this system's entry of two texts.
    expect(await answer.json()).toMatchObject({ version: '0.0.0', platforms: { 'windows-x86_64': { url: '', signature: '' } } });
    expect((await fetch(manifest, { headers: { Authorization: 'Bearer x' } })).status).toBe(400);
  });
});
