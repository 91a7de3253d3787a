// The network half of the variants request: sends a prepared body to "/v1/suggest" and turns the
// server-sent event stream into callbacks. Building the body (context, profile, notes, redaction)
// and shaping the texts to a voice are the caller's work; this part guarantees exactly one
// terminal callback, and none at all after the caller aborts.

import { ApiTimeout, apiFetch } from './fetch';
import { currentSessionId } from './analytics';
import { boundedResponseJson } from './bounded';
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

export const VARIANTS_TOTAL_MS = 60_000;

const STREAM_EVENTS = new Set(['variant.delta', 'variant.done', 'done', 'error']);

export async function streamVariants(body: unknown, callbacks: VariantsCallbacks, signal?: AbortSignal): Promise<void> {
  if (signal?.aborted) return;
  const controller = new AbortController();
  const followCaller = () => controller.abort();
  signal?.addEventListener('abort', followCaller);
  let finished = false;
  const live = () => !finished && !controller.signal.aborted;
  const finish = (code?: VariantsError) => {
    if (!live()) return;
    finished = true;
    if (code) callbacks.onError(code);
    else callbacks.onDone();
  };
  const timer = setTimeout(() => {
    finish('timeout');
    controller.abort();
  }, VARIANTS_TOTAL_MS);

  try {
    let response: Response | null = null;
    for (let attempt = 0; attempt < 2 && response === null; attempt++) {
      let answer: Response;
      try {
        const token = await getToken(controller.signal);
        answer = await apiFetch('/v1/suggest', {
          method: 'POST',
          headers: {
            'Content-Type': 'application/json',
            Authorization: 'Bearer ' + token,
            'X-Request-Id': crypto.randomUUID(),
            'X-Session-Id': currentSessionId(),
          },
          body: JSON.stringify(body),
          signal: controller.signal,
        });
      } catch (failure) {
        if (controller.signal.aborted) return;
        finish(failure instanceof ApiTimeout ? 'timeout' : failure instanceof TypeError ? 'offline' : 'server');
        return;
      }
      if (answer.status === 401 && attempt === 0) {
        void answer.body?.cancel().catch(() => undefined);
        removeKey(KEYS.token);
        continue;
      }
      response = answer;
    }
    if (!live() || response === null) return;

    if (response.status === 422) {
      try {
        const answer = await boundedResponseJson(response, controller.signal);
        finish(answer.error === 'empty_context' ? 'empty' : 'server');
      } catch {
        finish('server');
      }
      return;
    }
    if (!response.ok || !response.body) {
      void response.body?.cancel().catch(() => undefined);
      finish('server');
      return;
    }
    await readStream(response.body, callbacks, controller.signal, live, finish);
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', followCaller);
  }
}

async function readStream(
  body: ReadableStream<Uint8Array>,
  callbacks: VariantsCallbacks,
  signal: AbortSignal,
  live: () => boolean,
  finish: (code?: VariantsError) => void,
): Promise<void> {
  const reader = body.getReader();
  const stop = () => void reader.cancel().catch(() => undefined);
  signal.addEventListener('abort', stop);
  const decoder = new TextDecoder(); // lenient: a bad byte becomes U+FFFD, it does not end the stream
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
        if (live()) finish('offline');
        return;
      }
      if (!live()) return;
      if (chunk.done) {
        finish('server'); // ended without "done"
        return;
      }
      const parsed = parseSse(buffered + decoder.decode(chunk.value, { stream: true }));
      buffered = parsed.rest;
      for (const event of parsed.events) {
        if (!live()) return;
        let step: ReturnType<typeof handle>;
        try {
          step = handle(event);
        } catch {
          step = 'server'; // a failing callback ends the request like a bad event
        }
        if (step === 'done') return finish();
        if (step !== 'more') return finish(step);
      }
    }
  } finally {
    signal.removeEventListener('abort', stop);
    stop();
    try {
      reader.releaseLock();
    } catch {
      // released by the cancellation
    }
  }
}
