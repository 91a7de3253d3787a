// The network half of the variants request: sends the body to "/v1/suggest" and turns the
// server-sent event stream into callbacks. Every body is redacted here, on its way out, whoever
// built it. A run guarantees exactly one terminal callback, none at all after the caller aborts,
// and that its 60 s limit and an abort stop the stream reader as well as the fetch.

import type { KnowledgeSelection } from '../knowledge';
import { currentSessionId } from './analytics';
import { boundedResponseJson } from './bounded';
import { ApiTimeout, apiFetch } from './fetch';
import { redactText } from './redact';
import { KEYS, isPlainObject, removeKey } from './storage';
import { getToken } from './token';

export interface SseEvent {
  event: string;
  data: string;
}

/** Splits buffered stream text into complete events and the unfinished rest. */
export function parseSse(text: string): { events: SseEvent[]; rest: string } {
  const pieces = text.replace(/\r\n/g, '\n').split('\n\n');
  const rest = pieces.pop() ?? '';
  const events: SseEvent[] = [];
  for (const piece of pieces) {
    if (piece.trim() === '') continue;
    let event = 'message';
    const data: string[] = [];
    for (const line of piece.split('\n')) {
      if (line.startsWith('event:')) event = line.slice(6).trim();
      else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ +/, ''));
    }
    events.push({ event, data: data.join('\n') });
  }
  return { events, rest };
}

export type VariantsError = 'timeout' | 'offline' | 'server' | 'empty';

export interface VariantsCallbacks {
  onDelta(index: number, piece: string): void;
  onVariant(index: number, text: string): void;
  onDone(): void;
  onError(code: VariantsError): void;
}

export interface SuggestMessage {
  role: 'me' | 'them';
  text: string;
  sender?: string;
}

/** The body of POST "/v1/suggest". */
export interface SuggestBody {
  context: SuggestMessage[];
  reply_to: string | null;
  draft: string;
  tone: string;
  lang: 'ru';
  target_app: string;
  n: number;
  mode: 'variants' | 'inline';
  profile: Record<string, unknown> & { samples: string[] };
  notes: string[];
  memory: string[];
  support_brain?: KnowledgeSelection;
  custom_tone: string;
}

/**
 * The body with every text that carries the user's or a captured conversation's words redacted:
 * the messages, the text answered, the draft, notes, memory, style samples and the knowledge
 * selection. The profile's own fields and the custom instruction are settings the user typed and
 * go as they are. Redacting twice changes nothing, so callers may have redacted already.
 */
export function redactBody(body: SuggestBody): SuggestBody {
  const r = redactText;
  const redacted: SuggestBody = {
    ...body,
    context: body.context.map((m) => ({ ...m, text: r(m.text), ...(m.sender !== undefined ? { sender: r(m.sender) } : {}) })),
    reply_to: body.reply_to === null ? null : r(body.reply_to),
    draft: r(body.draft),
    profile: { ...body.profile, samples: body.profile.samples.map(r) },
    notes: body.notes.map(r),
    memory: body.memory.map(r),
  };
  const brain = body.support_brain;
  if (brain) {
    redacted.support_brain = {
      product: r(brain.product),
      style: r(brain.style),
      rules: brain.rules.map(r),
      facts: brain.facts.map((f) => ({ topic: r(f.topic), text: r(f.text), source: r(f.source) })),
      examples: brain.examples.map((e) => ({ question: r(e.question), answer: r(e.answer) })),
    };
  }
  return redacted;
}

export const VARIANTS_TOTAL_MS = 60_000;

/**
 * One variants request from start to end: its own abort controller following the caller's signal,
 * the 60 s limit, and the gate that lets exactly one of `onDone` / `onError` through, and nothing
 * once the caller aborted.
 */
export class VariantsRun {
  readonly controller = new AbortController();
  private finished = false;
  private readonly timer: ReturnType<typeof setTimeout>;
  private readonly followCaller = () => this.controller.abort();

  constructor(private readonly terminal: Pick<VariantsCallbacks, 'onDone' | 'onError'>, private readonly caller?: AbortSignal) {
    if (caller?.aborted) this.controller.abort();
    caller?.addEventListener('abort', this.followCaller);
    this.timer = setTimeout(() => {
      this.finish('timeout');
      this.controller.abort(); // stops the fetch or the stream reader, whichever is running
    }, VARIANTS_TOTAL_MS);
  }

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  get live(): boolean {
    return !this.finished && !this.controller.signal.aborted;
  }

  /** Reports the outcome once; `code` absent means done. Later calls, or calls after an abort, do nothing. */
  finish(code?: VariantsError): void {
    if (!this.live) return;
    this.finished = true;
    try {
      if (code) this.terminal.onError(code);
      else this.terminal.onDone();
    } catch {
      // the caller's own failure; the request has ended either way
    }
  }

  close(): void {
    clearTimeout(this.timer);
    this.caller?.removeEventListener('abort', this.followCaller);
    this.controller.abort(); // nothing of an ended run keeps reading
  }
}

const STREAM_EVENTS = new Set(['variant.delta', 'variant.done', 'done', 'error']);

/** Sends the body (redacted on the way) and streams the answer into the callbacks of the run. */
export async function sendVariants(run: VariantsRun, body: SuggestBody, callbacks: VariantsCallbacks): Promise<void> {
  // Built once: a second attempt after a 401 sends exactly the same text.
  const text = JSON.stringify(redactBody(body));
  let response: Response | null = null;
  for (let attempt = 0; attempt < 2 && response === null; attempt++) {
    let answer: Response;
    try {
      const token = await getToken(run.signal);
      answer = await apiFetch('/v1/suggest', {
        method: 'POST',
        headers: {
          'Content-Type': 'application/json',
          Authorization: 'Bearer ' + token,
          'X-Request-Id': crypto.randomUUID(),
          'X-Session-Id': currentSessionId(),
        },
        body: text,
        signal: run.signal,
      });
    } catch (failure) {
      if (!run.live) return;
      run.finish(failure instanceof ApiTimeout ? 'timeout' : failure instanceof TypeError ? 'offline' : 'server');
      return;
    }
    if (answer.status === 401 && attempt === 0) {
      void answer.body?.cancel().catch(() => undefined);
      removeKey(KEYS.token);
      continue;
    }
    response = answer;
  }
  if (response === null) return;
  if (!run.live) {
    void response.body?.cancel().catch(() => undefined);
    return;
  }

  if (response.status === 422) {
    try {
      const answer = await boundedResponseJson(response, run.signal);
      run.finish(answer.error === 'empty_context' ? 'empty' : 'server');
    } catch {
      run.finish('server');
    }
    return;
  }
  if (!response.ok || !response.body) {
    void response.body?.cancel().catch(() => undefined);
    run.finish('server');
    return;
  }
  await readStream(response.body, callbacks, run);
}

async function readStream(body: ReadableStream<Uint8Array>, callbacks: VariantsCallbacks, run: VariantsRun): Promise<void> {
  const reader = body.getReader();
  const stop = () => void reader.cancel().catch(() => undefined);
  if (run.signal.aborted) stop();
  run.signal.addEventListener('abort', stop);
  // Streaming and lenient: a character cut between chunks arrives whole, a bad byte becomes U+FFFD.
  const decoder = new TextDecoder();
  let buffered = '';
  let completed = 0;

  // Answers 'more' to go on reading, or how the stream ends.
  const handle = ({ event, data }: SseEvent): 'more' | 'done' | VariantsError => {
    if (!STREAM_EVENTS.has(event) || data === '') return 'more';
    let payload: unknown;
    try {
      payload = JSON.parse(data);
    } catch {
      return 'server';
    }
    if (!isPlainObject(payload) || event === 'error') return 'server';
    if (event === 'done') return completed > 0 ? 'done' : 'server';
    const index = payload.index;
    if (typeof index !== 'number' || !Number.isInteger(index) || index < 0 || index > 2) return 'server';
    if (event === 'variant.delta') {
      if (typeof payload.delta !== 'string') return 'server';
      callbacks.onDelta(index, payload.delta);
      return 'more';
    }
    if (typeof payload.text !== 'string' || payload.text.trim() === '') return 'server';
    completed++;
    callbacks.onVariant(index, payload.text);
    return 'more';
  };

  try {
    for (;;) {
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await reader.read();
      } catch {
        run.finish('offline');
        return;
      }
      if (!run.live) return;
      if (chunk.done) {
        run.finish('server'); // ended without "done"
        return;
      }
      const parsed = parseSse(buffered + decoder.decode(chunk.value, { stream: true }));
      buffered = parsed.rest;
      for (const event of parsed.events) {
        if (!run.live) return;
        let step: ReturnType<typeof handle>;
        try {
          step = handle(event);
        } catch {
          step = 'server'; // a failing callback ends the request like a bad event
        }
        if (step === 'done') return run.finish();
        if (step !== 'more') return run.finish(step);
      }
    }
  } finally {
    run.signal.removeEventListener('abort', stop);
    stop();
    try {
      reader.releaseLock();
    } catch {
      // released by the cancellation
    }
  }
}
