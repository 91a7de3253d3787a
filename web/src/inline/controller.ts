// Runs the runtime's inline requests one at a time: a new request supersedes the running one,
// a failure the service may recover from is tried once more, and every request still current at
// its end gets exactly one answer, with the user-facing text and the code the runtime acts on.

import { filterInlineText, type InlineRequest } from './generate';

export type InlineCode = 'timeout' | 'deadline' | 'server' | 'rejected' | 'stale' | 'offline' | 'empty';

export interface InlineFailure {
  app: string;
  code: InlineCode;
  detail: string;
  attempts: number;
}

export type Generate = (request: InlineRequest, signal: AbortSignal) => Promise<string>;
export type Deliver = (id: string, text: string | null, error: string | null, code: InlineCode | null) => Promise<unknown> | void;

const GENERIC = 'Не удалось получить подсказку';
const SERVER_AGAIN = 'Сервер не ответил, попробую ещё раз';

const KNOWN: Readonly<Record<string, [string, InlineCode]>> = {
  'inline-timeout': ['Модель не успела ответить', 'timeout'],
  'inline-deadline': ['Ответ не успел прийти', 'deadline'],
  'inline-provider_error': ['Сервис генерации временно недоступен', 'server'],
  'inline-rejected': ['Сервер отклонил запрос подсказки', 'rejected'],
  'inline-server': [SERVER_AGAIN, 'server'],
  'stale-inline-reply': ['Переписка изменилась, готовлю новый ответ', 'stale'],
  offline: ['Нет связи с сервером, попробую ещё раз', 'offline'],
  server: [SERVER_AGAIN, 'server'],
  empty: ['Недостаточно контекста для подсказки', 'empty'],
  cancelled: ['Подсказка отменена', 'server'],
};

const NETWORK = /load failed|failed to fetch|networkerror|api unavailable/i;

/** The reply's error text and code for the message of a failed generation. */
export function failureOf(message: string): { error: string; code: InlineCode } {
  if (Object.hasOwn(KNOWN, message)) {
    const [error, code] = KNOWN[message];
    return { error, code };
  }
  const auth = /^auth (\d{3})$/.exec(message);
  if (auth) {
    const status = Number(auth[1]);
    if (status >= 400 && status <= 499 && status !== 408 && status !== 429) return { error: GENERIC, code: 'rejected' };
  }
  if (NETWORK.test(message)) return { error: GENERIC, code: 'offline' };
  return { error: GENERIC, code: 'server' };
}

function messageOf(failure: unknown): string {
  if (typeof failure === 'object' && failure !== null && typeof (failure as Error).message === 'string') {
    return (failure as Error).message;
  }
  return typeof failure === 'string' ? failure : '';
}

/** A short, safe description of a failure for analytics: name and message, no free text. */
export function failureDetail(failure: unknown): string {
  let description: string;
  if (failure instanceof Error || (typeof failure === 'object' && failure !== null && 'message' in failure)) {
    description = `${(failure as Error).name}:${messageOf(failure)}`;
  } else {
    description = failure === null ? 'null' : failure === undefined ? 'undefined' : (failure as object).constructor?.name ?? typeof failure;
  }
  const reduced = description.replace(/[^A-Za-z0-9_:-]+/g, '_').replace(/_+/g, '_').replace(/^_+|_+$/g, '').slice(0, 32);
  return reduced === '' ? 'unknown' : reduced;
}

const ATTEMPTS = 2;

export class InlineRequestController {
  private current: { id: string; controller: AbortController } | null = null;

  constructor(
    private readonly generate: Generate,
    private readonly deliver: Deliver,
    private readonly onFailure: (failure: InlineFailure) => void,
  ) {}

  async request(payload: InlineRequest): Promise<void> {
    this.cancel();
    const mine = { id: String(payload.id ?? ''), controller: new AbortController() };
    this.current = mine;
    const { signal } = mine.controller;

    let text: string | null = null;
    let error: string | null = null;
    let code: InlineCode | null = null;
    let detail = '';
    let attempts = 0;
    while (attempts < ATTEMPTS) {
      attempts += 1;
      try {
        text = filterInlineText(await this.generate(payload, signal));
        error = null;
        code = null;
        break;
      } catch (failure) {
        text = null;
        detail = failureDetail(failure);
        ({ error, code } = failureOf(messageOf(failure)));
        if (signal.aborted || this.current !== mine || code !== 'server') break;
      }
    }

    if (this.current !== mine || signal.aborted) return;
    this.current = null;
    if (code !== null && code !== 'stale') {
      this.onFailure({ app: String(payload.app ?? ''), code, detail, attempts });
    }
    try {
      await this.deliver(mine.id, text, error, code);
    } catch {
      // The runtime has moved on or refused the answer; it asks again when it needs one.
    }
  }

  /** Aborts the running request when `id` is absent or names it; any other id changes nothing. */
  cancel(id?: string): void {
    if (!this.current || (id !== undefined && id !== this.current.id)) return;
    this.current.controller.abort();
    this.current = null;
  }
}
