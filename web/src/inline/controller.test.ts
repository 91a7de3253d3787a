import { afterEach, describe, expect, it, vi } from 'vitest';
import { InlineRequestController, failureDetail, failureOf, type InlineFailure } from './controller';
import { DEADLINE_MS, IMAGE_DEADLINE_MS, inlineReply, type InlineRequest } from './generate';

const request = (id: string, extra: Partial<InlineRequest> = {}): InlineRequest =>
  ({ id, app: 'Telegram', kind: 'chat', context: 'Привет', label: '', ...extra });

type Delivery = [string, string | null, string | null, string | null];

function harness(generate: (r: InlineRequest, s: AbortSignal) => Promise<string>) {
  const delivered: Delivery[] = [];
  const failures: InlineFailure[] = [];
  const calls = vi.fn(generate);
  const controller = new InlineRequestController(calls, (...args) => void delivered.push(args), (f) => void failures.push(f));
  return { controller, delivered, failures, calls };
}

/** A generation that settles only when the test says so, or rejects when its signal aborts. */
function pending() {
  const settle: Array<{ resolve: (t: string) => void; reject: (e: Error) => void }> = [];
  const generate = (_r: InlineRequest, signal: AbortSignal) => new Promise<string>((resolve, reject) => {
    settle.push({ resolve, reject });
    signal.addEventListener('abort', () => reject(new Error('cancelled')));
  });
  return { settle, generate };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('the failure vocabulary', () => {
  it.each<[string, string, string]>([
    ['inline-timeout', 'Модель не успела ответить', 'timeout'],
    ['inline-deadline', 'Ответ не успел прийти', 'deadline'],
    ['inline-provider_error', 'Сервис генерации временно недоступен', 'server'],
    ['inline-rejected', 'Сервер отклонил запрос подсказки', 'rejected'],
    ['inline-server', 'Сервер не ответил, попробую ещё раз', 'server'],
    ['stale-inline-reply', 'Переписка изменилась, готовлю новый ответ', 'stale'],
    ['offline', 'Нет связи с сервером, попробую ещё раз', 'offline'],
    ['server', 'Сервер не ответил, попробую ещё раз', 'server'],
    ['empty', 'Недостаточно контекста для подсказки', 'empty'],
    ['cancelled', 'Подсказка отменена', 'server'],
    ['auth 403', 'Не удалось получить подсказку', 'rejected'],
    ['auth 408', 'Не удалось получить подсказку', 'server'],
    ['auth 429', 'Не удалось получить подсказку', 'server'],
    ['auth 500', 'Не удалось получить подсказку', 'server'],
    ['Failed to fetch', 'Не удалось получить подсказку', 'offline'],
    ['NetworkError when attempting to fetch resource.', 'Не удалось получить подсказку', 'offline'],
    ['Load failed', 'Не удалось получить подсказку', 'offline'],
    ['API unavailable', 'Не удалось получить подсказку', 'offline'],
    ['API timeout', 'Не удалось получить подсказку', 'server'],
    ['timeout', 'Не удалось получить подсказку', 'server'],
    ['constructor', 'Не удалось получить подсказку', 'server'],
  ])('%j → %j / %s', (message, error, code) => {
    expect(failureOf(message)).toEqual({ error, code });
  });

  it.each<[unknown, string]>([
    [new Error('inline-server'), 'Error:inline-server'],
    [new TypeError('Failed to fetch'), 'TypeError:Failed_to_fetch'],
    [new Error('Сбой — «сети»!!'), 'Error:'],
    [new Error('x'.repeat(40)), 'Error:' + 'x'.repeat(26)],
    ['a thrown text', 'String'],
    [null, 'null'],
  ])('detail of %s is %j', (failure, detail) => {
    expect(failureDetail(failure)).toBe(detail);
  });
});

describe('the request controller', () => {
  it('answers only the newest of two requests in quick succession', async () => {
    const { settle, generate } = pending();
    const { controller, delivered, failures } = harness(generate);
    const first = controller.request(request('1'));
    const second = controller.request(request('2'));
    settle[1].resolve('Да, договорились.');
    await Promise.all([first, second]);
    expect(delivered).toEqual([['2', 'Да, договорились.', null, null]]);
    expect(failures).toEqual([]);
  });

  it('drops a generation that finishes after it was superseded, even if it ignored the abort', async () => {
    let release!: (t: string) => void;
    const { controller, delivered } = harness((r) => (r.id === '1' ? new Promise((res) => (release = res)) : Promise.resolve('второй')));
    const first = controller.request(request('1'));
    await controller.request(request('2'));
    release('первый');
    await first;
    expect(delivered).toEqual([['2', 'второй', null, null]]);
  });

  it('tries a server failure once more and reports both attempts', async () => {
    const { controller, delivered, failures, calls } = harness(async () => {
      throw new Error('inline-server');
    });
    await controller.request(request('7', { app: 'Slack' }));
    expect(calls).toHaveBeenCalledTimes(2);
    expect(delivered).toEqual([['7', null, 'Сервер не ответил, попробую ещё раз', 'server']]);
    expect(failures).toEqual([{ app: 'Slack', code: 'server', detail: 'Error:inline-server', attempts: 2 }]);
  });

  it('answers a server failure followed by a success with the text', async () => {
    let tries = 0;
    const { controller, delivered, failures } = harness(async () => {
      if (++tries === 1) throw new Error('server');
      return '  Хорошо,\n сделаю. ';
    });
    await controller.request(request('3'));
    expect(delivered).toEqual([['3', 'Хорошо, сделаю.', null, null]]);
    expect(failures).toEqual([]);
  });

  it.each([
    ['inline-rejected', 'rejected', 1],
    ['offline', 'offline', 1],
    ['inline-deadline', 'deadline', 1],
  ])('answers %s after one attempt', async (message, code, reported) => {
    const { controller, delivered, failures, calls } = harness(async () => {
      throw new Error(message);
    });
    await controller.request(request('4'));
    expect(calls).toHaveBeenCalledTimes(1);
    expect(delivered[0].slice(3)).toEqual([code]);
    expect(failures).toHaveLength(reported);
  });

  it('answers a stale conversation without reporting it', async () => {
    const { controller, delivered, failures } = harness(async () => {
      throw new Error('stale-inline-reply');
    });
    await controller.request(request('5'));
    expect(delivered).toEqual([['5', null, 'Переписка изменилась, готовлю новый ответ', 'stale']]);
    expect(failures).toEqual([]);
  });

  it.each(['[SKIP]', '{"text": "Да"}', 'Пока не могу ответить', ''])('answers %j with nothing at all', async (text) => {
    const { controller, delivered, failures } = harness(async () => text);
    await controller.request(request('6'));
    expect(delivered).toEqual([['6', null, null, null]]);
    expect(failures).toEqual([]);
  });

  it('cancels only the running request, and delivers nothing for it', async () => {
    const { settle, generate } = pending();
    const { controller, delivered, failures } = harness(generate);
    const running = controller.request(request('8'));
    controller.cancel('9'); // another id: no effect
    expect(settle).toHaveLength(1);
    controller.cancel('8');
    await running;
    expect(delivered).toEqual([]);
    expect(failures).toEqual([]);
  });

  it('survives a refused delivery', async () => {
    const controller = new InlineRequestController(async () => 'Да', async () => {
      throw 'Invalid inline response';
    }, () => undefined);
    await expect(controller.request(request('1'))).resolves.toBeUndefined();
  });
});

describe('the deadline of one suggestion', () => {
  const never = () => new Promise<Response>(() => undefined);

  it.each([
    ['without an image', {}, DEADLINE_MS],
    ['with an image', { image: 'aGVsbG8=' }, IMAGE_DEADLINE_MS],
  ])('fails with inline-deadline %s after its own time', async (_name, extra, deadline) => {
    vi.useFakeTimers();
    vi.stubGlobal('fetch', never);
    localStorage.setItem('token', 'tok');
    const outcome = inlineReply(request('1', extra), new AbortController().signal).then(() => 'resolved', (e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(deadline - 1);
    let settled = false;
    void outcome.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe('inline-deadline');
    vi.unstubAllGlobals();
  });

  it('fails with cancelled when the caller aborts, before or during the work', async () => {
    vi.stubGlobal('fetch', never);
    localStorage.setItem('token', 'tok');
    const aborted = new AbortController();
    aborted.abort();
    await expect(inlineReply(request('1'), aborted.signal)).rejects.toThrow('cancelled');
    const later = new AbortController();
    const running = inlineReply(request('2'), later.signal);
    later.abort();
    await expect(running).rejects.toThrow('cancelled');
    vi.unstubAllGlobals();
  });
});
