// The inline suggestion against the loopback stand-in, started in this process: the body it
// sends must be one the service accepts, and each documented failure must map as the runtime expects.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { setTransport } from '../bridge';
import { savePackage } from '../knowledge';
import { saveScenario } from '../personal';
import { withStandIn } from '../service/standin-support';
import { InlineRequestController } from './controller';
import { SKIP, inlineReply, type InlineRequest } from './generate';

const { control, script, recorded } = withStandIn();

beforeAll(() => setTransport({ invoke: async () => [] }));
afterAll(() => setTransport(null));

const chat: InlineRequest = {
  id: '1', app: 'Telegram', kind: 'chat', context: 'Когда созвонимся?', label: 'Сообщение', conversationId: 'tg:1',
  messages: [
    { id: 'a', revision: 'a1', role: 'them', text: 'Привет! Когда созвонимся?', sender: 'Анна' },
  ],
};

async function answer(request: InlineRequest = chat): Promise<[string | null, string | null, string | null]> {
  let delivered: [string | null, string | null, string | null] = [null, null, null];
  const controller = new InlineRequestController(inlineReply, (_id, text, error, code) => {
    delivered = [text, error, code];
  }, () => undefined);
  await controller.request(request);
  return delivered;
}

describe('the inline call against the stand-in', () => {
  it('gets a suggestion for a chat, with a body the service accepts', async () => {
    saveScenario({ id: 's1', kind: 'support', name: 'Поддержка', voice: 'formal', instructions: '' });
    savePackage({
      version: 1, product: 'Кофейня', style: 'Вежливо', rules: [], facts: [{ topic: 'Часы', text: 'С 9 до 21', source: 'сайт' }],
      examples: [],
    }, 's1');
    expect(await answer()).toEqual(['Да, давайте так и сделаем.', null, null]);
    const [sent] = await recorded('/v1/inline');
    expect(sent.headers['x-request-id']).toBe('1');
    expect(sent.body.support_brain).toMatchObject({ product: 'Кофейня' });
  });

  it('gets one field variant for a form field', async () => {
    expect(await answer({ id: '2', app: 'Chrome', kind: 'field', context: 'Анкета', label: 'Город' })).toEqual(['Да, договорились.', null, null]);
    expect(await recorded('/v1/inline')).toEqual([]);
    expect(await recorded('/v1/suggest')).toHaveLength(1);
  });

  it.each<[string, object, [string | null, string | null, string | null]]>([
    ['a skip', { decision: 'skip' }, [null, null, null]],
    ['a stale answer', { stale: true }, [null, 'Переписка изменилась, готовлю новый ответ', 'stale']],
    ['a model timeout', { reason: 'timeout' }, [null, 'Модель не успела ответить', 'timeout']],
    ['a provider error', { reason: 'provider_error', always: true }, [null, 'Сервис генерации временно недоступен', 'server']],
    ['a refusal', { status: 403 }, [null, 'Сервер отклонил запрос подсказки', 'rejected']],
    ['an overload twice', { status: 429, times: 2 }, [null, 'Сервер не ответил, попробую ещё раз', 'server']],
    ['an overload once', { status: 503 }, ['Да, давайте так и сделаем.', null, null]],
    ['a broken answer twice', { badJson: true, times: 2 }, [null, 'Сервер не ответил, попробую ещё раз', 'server']],
  ])('answers %s', async (_name, rule, expected) => {
    await script({ path: '/v1/inline', ...rule });
    expect(await answer()).toEqual(expected);
  });

  it('renews a token the service forgot', async () => {
    expect((await answer())[0]).not.toBeNull();
    await control('/__stand-in/reset', { tokens: true });
    expect((await answer())[0]).toBe('Да, давайте так и сделаем.');
    expect((await recorded('/v1/inline')).map((r: { body: unknown }) => typeof r.body)).toEqual(['object', 'object']);
  });

  it('falls back to a field variant when the service has no decision call', async () => {
    await script({ path: '/v1/inline', status: 404 });
    expect(await inlineReply(chat, new AbortController().signal)).toBe('Да, договорились.');
    const [sent] = await recorded('/v1/suggest');
    expect(sent.body).toMatchObject({ n: 1, mode: 'inline', tone: 'short' });
  });

  it('gives up at the deadline while the service is still thinking', async () => {
    await script({ path: '/v1/inline', delayMs: 5_000 });
    const started = Date.now();
    expect(await answer()).toEqual([null, 'Ответ не успел прийти', 'deadline']);
    expect(Date.now() - started).toBeGreaterThanOrEqual(4_400);
  }, 10_000);

  it('skips a blank last message', async () => {
    const blank = { ...chat, messages: [{ ...chat.messages![0], text: '  ' }] };
    expect(await inlineReply(blank, new AbortController().signal)).toBe(SKIP);
  });
});
