import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import { savePackage } from '../knowledge';
import { saveScenario } from '../personal';
import { gatherReplyContext, shapeVoice, suggest, type ContextSummary, type SuggestRequest } from './suggest';
import { type MemoryStorage, urlOf, useMemoryStorage } from './test-support';
import type { SuggestBody, VariantsCallbacks } from './variants';

let storage: MemoryStorage;

beforeEach(() => {
  storage = useMemoryStorage();
  storage.setItem('token', 'tok');
  storage.setItem('api_base', 'http://service.test');
});
afterEach(() => {
  setTransport(null);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const sse = (...frames: string[]) => frames.map((f) => f + '\n\n').join('');
const DONE_STREAM = sse('event: variant.done\ndata: {"index":0,"text":"Да"}', 'event: done\ndata: {}');

/** Runs `suggest` against a fetch that records the body and streams one variant. */
async function sentBody(request: SuggestRequest): Promise<{ body: SuggestBody; summary: ContextSummary | null }> {
  let body: SuggestBody | null = null;
  vi.stubGlobal('fetch', async (input: unknown, init?: RequestInit) => {
    if (!urlOf(input).endsWith('/v1/suggest')) throw new Error('unexpected call ' + urlOf(input));
    body = JSON.parse(String(init?.body));
    return new Response(DONE_STREAM, { status: 200 });
  });
  let summary: ContextSummary | null = null;
  const ends: string[] = [];
  await suggest(request, {
    onContext: (s) => (summary = s),
    onDelta: () => undefined,
    onVariant: () => undefined,
    onDone: () => ends.push('done'),
    onError: (code) => ends.push(code),
  });
  expect(ends).toEqual(['done']);
  return { body: body!, summary };
}

const base: SuggestRequest = { context: 'Когда созвонимся?', draft: '', tone: 'calm', app: 'Telegram' };
const messages = (count: number) =>
  Array.from({ length: count }, (_, i) => ({ role: i % 2 ? ('me' as const) : ('them' as const), text: `реплика ${i}` }));

describe('the request body', () => {
  it.each<[string, Partial<SuggestRequest>, Partial<SuggestBody>]>([
    ['eight messages: the last six, reply_to the trimmed context',
      { context: '  Когда созвонимся?\n', messages: messages(8) },
      { context: messages(8).slice(-6), reply_to: 'Когда созвонимся?' }],
    ['no messages: the context as one incoming message, no reply_to', {},
      { context: [{ role: 'them', text: 'Когда созвонимся?' }], reply_to: null }],
    ['no messages and a context of spaces', { context: '   ', draft: ' черновик ' },
      { context: [], reply_to: null, draft: 'черновик' }],
    ['an empty application name', { app: '' }, { target_app: 'desktop' }],
    ['long texts cut to 2,000 characters', { context: 'я'.repeat(2_500), draft: 'ч'.repeat(2_100) },
      { context: [{ role: 'them', text: 'я'.repeat(2_000) }], draft: 'ч'.repeat(2_000) }],
    ['a sender kept with its message', { messages: [{ role: 'them', text: 'Привет', sender: 'Анна' }] },
      { context: [{ role: 'them', text: 'Привет', sender: 'Анна' }] }],
    ['a custom instruction and a count', { customTone: 'Как пират', n: 2 }, { custom_tone: 'Как пират', n: 2, mode: 'variants' }],
    ['an inline request: its notes and excerpts, at most 4, no memory',
      { inline: true, n: 1, notes: ['a', 'b', 'c'], inlineExcerpts: ['d', 'e'] },
      { mode: 'inline', notes: ['a', 'b', 'c', 'd'], memory: [] }],
  ])('%s', async (_name, request, expected) => {
    const { body } = await sentBody({ ...base, ...request });
    expect(body).toMatchObject(expected);
    expect(body).not.toHaveProperty('support_brain');
    expect(body.lang).toBe('ru');
  });

  it('sends the active scenario: its profile, no voice profile, and the fitting knowledge', async () => {
    storage.setItem('profile', JSON.stringify({ name: 'Ира', about: 'Менеджер', style: 'Своё', avoid: '' }));
    storage.setItem('voice_profile', 'Пишет коротко.');
    expect((await sentBody(base)).body.profile).toMatchObject({ name: 'Ира', style: 'Своё', style_profile: 'Пишет коротко.' });

    saveScenario({ id: 's1', kind: 'support', name: 'Клиенты кофейни', voice: 'formal', instructions: '' });
    savePackage({
      version: 1, product: 'Кофейня', style: 'Вежливо', rules: [],
      facts: [{ topic: 'Доставка', text: 'Доставляем с 9 до 21', source: 'faq' }], examples: [],
    }, 's1');
    const { body, summary } = await sentBody({ ...base, context: 'Когда доставка?' });
    expect(body.profile).toMatchObject({ role: 'support', about: 'Переписка: Клиенты кофейни. Менеджер', style_profile: '' });
    expect(body.support_brain).toEqual({
      product: 'Кофейня', style: 'Вежливо', rules: [],
      facts: [{ topic: 'Доставка', text: 'Доставляем с 9 до 21', source: 'faq' }], examples: [],
    });
    expect(summary).toMatchObject({ supportBrain: 'Кофейня', scenario: 'Клиенты кофейни', profile: true, messages: 1 });
  });
});

describe('the context summary', () => {
  it.each<[string, Record<string, string>, boolean]>([
    ['chat notes off and nothing pinned', {}, false],
    ['chat notes on', { ai_chats: '1' }, true],
    ['a pinned session', { pinned_session: JSON.stringify({ id: 'abc', source: 'Codex', title: 't' }) }, true],
  ])('says whether chats were looked in: %s', async (_name, stored, chats) => {
    for (const [key, value] of Object.entries(stored)) storage.setItem(key, value);
    setTransport({ invoke: async () => [] });
    expect((await sentBody(base)).summary).toMatchObject({ chats, chatsFound: 0 });
  });
});

describe('context notes', () => {
  const notesTransport = (answer: (name: string) => Promise<unknown>) =>
    setTransport({ invoke: (name) => answer(name) });

  it('asks the pinned session first, marks its notes and keeps six notes in all', async () => {
    storage.setItem('pinned_session', JSON.stringify({ id: 'abc', source: 'Codex', title: 't' }));
    storage.setItem('ai_chats', '1');
    const asked: string[] = [];
    notesTransport(async (name) => {
      asked.push(name);
      return ['n1', 'n2', 'n3', 'n4', 'n5'];
    });
    const context = await gatherReplyContext('доставка', ['поле 1', 'поле 2']);
    expect(asked).toEqual(['pinned_notes']);
    expect(context.notes.map((n) => `${n.source}:${n.text}`)).toEqual([
      'field:поле 1', 'field:поле 2', 'pinned:n1', 'pinned:n2', 'pinned:n3', 'pinned:n4',
    ]);
    expect(context.chatsFound).toBe(5);
  });

  it('leaves out chat notes that take longer than 2 s, and failed ones, with chatsFound null', async () => {
    vi.useFakeTimers();
    storage.setItem('ai_chats', '1');
    notesTransport(() => new Promise(() => undefined));
    const slow = gatherReplyContext('доставка', ['поле']);
    await vi.advanceTimersByTimeAsync(1_999);
    let settled = false;
    void slow.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await slow).toEqual({ notes: [{ text: 'поле', source: 'field' }], memory: [], chatsFound: null });

    notesTransport(() => Promise.reject('Не найдена домашняя папка'));
    expect((await gatherReplyContext('доставка', [])).chatsFound).toBeNull();
  });

  it('asks nothing while chat notes are off', async () => {
    notesTransport(() => Promise.reject(new Error('must not be asked')));
    expect(await gatherReplyContext('доставка', [])).toEqual({ notes: [], memory: [], chatsFound: 0 });
  });
});

describe('voice shaping while streaming', () => {
  function shaped(voice: 'very_casual' | null, stripping: boolean, pieces: string[], final: string) {
    const calls: string[] = [];
    const callbacks: VariantsCallbacks = {
      onDelta: (_i, piece) => calls.push(piece),
      onVariant: (_i, text) => calls.push('= ' + text),
      onDone: () => undefined,
      onError: () => undefined,
    };
    const shaping = shapeVoice(callbacks, voice, stripping);
    for (const piece of pieces) shaping.onDelta(0, piece);
    shaping.onVariant(0, final);
    return calls;
  }

  it.each<[string, 'very_casual' | null, boolean, string[], string, string[]]>([
    ['holds the last word back until the next begins', 'very_casual', false,
      ['Привет', ' как', ' де', 'ла'], 'Привет как дела.', ['привет ', 'как ', '= привет как дела']],
    ['passes everything without a voice', null, false, ['Привет', ' как'], 'Привет как.', ['Привет', ' как', '= Привет как.']],
    ['strips emoji and holds back a half-made one', null, true,
      ['Ок 👍', ' да ❤', '\uFE0F'], 'Ок 👍 да ❤️', ['Ок', ' да', '= Ок да']],
    ['keeps a variant made only of emoji', null, true, [], '👍', ['= 👍']],
  ])('%s', (_name, voice, stripping, pieces, final, expected) => {
    expect(shaped(voice, stripping, pieces, final)).toEqual(expected);
  });

  it('records every variant shown as produced text', () => {
    shaped(null, false, [], 'Готово, отправил.');
    expect(JSON.parse(storage.getItem('voice_produced')!)).toEqual(['готово, отправил.']);
  });
});

describe('the end of a request', () => {
  it('reports one "timeout" when the stream stalls after it began, and lets the reader go', async () => {
    vi.useFakeTimers();
    let cancelled = false;
    const stalling = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(new TextEncoder().encode('event: variant.delta\ndata: {"index":0,"delta":"Да "}\n\n'));
      },
      cancel() {
        cancelled = true;
      },
    });
    vi.stubGlobal('fetch', async () => new Response(stalling, { status: 200 }));
    const calls: string[] = [];
    const run = suggest(base, {
      onDelta: (_i, piece) => calls.push('delta ' + piece),
      onVariant: () => calls.push('variant'),
      onDone: () => calls.push('done'),
      onError: (code) => calls.push(code),
    });
    await vi.advanceTimersByTimeAsync(59_999);
    expect(calls).toEqual(['delta Да ']);
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(calls).toEqual(['delta Да ', 'timeout']);
    expect(cancelled).toBe(true);
  });

  it('sends nothing and calls nothing when aborted while the context is gathered', async () => {
    storage.setItem('ai_chats', '1');
    const caller = new AbortController();
    setTransport({
      invoke: async () => {
        caller.abort();
        return ['заметка'];
      },
    });
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    const calls: string[] = [];
    await suggest(base, {
      onContext: () => calls.push('context'),
      onDelta: () => calls.push('delta'),
      onVariant: () => calls.push('variant'),
      onDone: () => calls.push('done'),
      onError: (code) => calls.push(code),
    }, caller.signal);
    expect(calls).toEqual([]);
    expect(fetch).not.toHaveBeenCalled();
  });
});
