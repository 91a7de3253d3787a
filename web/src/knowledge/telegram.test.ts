import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage, useMemoryStorage } from '../service/test-support';
import {
  type ImportedMessage, applyTelegramImport, exportAuthors, loadTelegramImport, parseTelegramExport,
  readDroppedTelegramItem, removeTelegramImport, telegramExcerpts, telegramSamples,
} from './telegram';

let storage: MemoryStorage;
beforeEach(() => {
  storage = useMemoryStorage();
});
afterEach(() => vi.unstubAllGlobals());

const voiceSamples = (): string[] => JSON.parse(storage.getItem('voice_samples') ?? '[]');

const chat = (name: unknown, messages: unknown[]) => ({ name, type: 'personal_chat', messages });
const msg = (from: string | null, text: unknown, extra: object = {}) => ({ type: 'message', from, from_id: from && `user${from.length}`, text, ...extra });

describe('parseTelegramExport', () => {
  it('reads single-chat and full exports, joins formatted texts and skips what is not a text message', () => {
    const single = { name: 'Анна', messages: [
      msg('Анна', ['Смотри ', { type: 'link', text: 'example.com' }, ' и ', { type: 'bold', text: 'это' }, 5], { date_unixtime: '1700000000' }),
      { type: 'service', from: 'Анна', text: 'joined', action: 'invite_members' },
      msg(null, 'удалённый аккаунт'),
      msg('Анна', '   '),
      { type: 'message', from: 'Бот', text: 'без id', date: '2024-01-02T03:04:05' },
    ] };
    expect(parseTelegramExport(JSON.stringify(single))).toEqual([
      { author: 'user4', name: 'Анна', text: 'Смотри example.com и это', chat: 'Анна', at: 1_700_000_000_000 },
      { author: 'Бот', name: 'Бот', text: 'без id', chat: 'Анна', at: Date.parse('2024-01-02T03:04:05') },
    ]);
    const full = { chats: { list: [chat(null, [msg('Я', 'раз')]), chat('Работа', [msg('Я', 'x'.repeat(2_500))]), { messages: 'no' }] } };
    const messages = parseTelegramExport(JSON.stringify(full));
    expect(messages.map((m) => [m.chat, m.text.length, m.at])).toEqual([['Чат', 3, 0], ['Работа', 2_000, 0]]);
  });

  it.each([
    ['an HTML export', '  <!DOCTYPE html><html>', 'Это экспорт в HTML. Экспортируйте чат ещё раз и выберите формат «Машиночитаемый JSON».'],
    ['an HTML export without doctype', '\n<HTML><body>', 'Это экспорт в HTML. Экспортируйте чат ещё раз и выберите формат «Машиночитаемый JSON».'],
    ['broken JSON', '{"messages": [', 'Файл не является корректным JSON.'],
    ['a list', '[]', 'Выберите JSON-экспорт из Telegram Desktop.'],
    ['no chats', '{"about": "x", "chats": {}}', 'В файле нет чатов. Экспортируйте переписку в формате JSON.'],
    ['only service messages', JSON.stringify({ messages: [{ type: 'service', from: 'A', text: 'x' }] }), 'В экспорте нет текстовых сообщений.'],
  ])('refuses %s', (_name, text, message) => {
    expect(() => parseTelegramExport(text)).toThrow(new Error(message));
  });

  it('refuses a dropped folder, an item that is no file and a file over 20 MiB before reading them', async () => {
    const item = (isDirectory: boolean, file: File | null) =>
      ({ webkitGetAsEntry: () => ({ isDirectory }), getAsFile: () => file }) as unknown as DataTransferItem;
    const big = { size: 20 * 1024 * 1024 + 1, text: () => Promise.reject(new Error('read')) } as unknown as File;
    const broken = { size: 10, text: () => Promise.reject(new Error('read')) } as unknown as File;
    const good = { size: 2, text: () => Promise.resolve('{}') } as unknown as File;
    await expect(readDroppedTelegramItem(item(true, null))).rejects.toThrow('Это папка экспорта. Перетащите из неё файл result.json.');
    await expect(readDroppedTelegramItem(item(false, null))).rejects.toThrow('Не удалось прочитать файл.');
    await expect(readDroppedTelegramItem(item(false, big))).rejects.toThrow('Файл больше 20 МБ. Экспортируйте один чат без медиа.');
    await expect(readDroppedTelegramItem(item(false, broken))).rejects.toThrow('Не удалось прочитать файл.');
    await expect(readDroppedTelegramItem(item(false, good))).resolves.toBe('{}');
  });

  it('lists authors by message count with the last name seen', () => {
    const at = (author: string, name: string) => ({ author, name, text: 't', chat: 'c', at: 0 });
    expect(exportAuthors([at('u1', 'Аня'), at('u2', 'Борис'), at('u1', 'Анна'), at('u1', 'Анна')])).toEqual([
      { id: 'u1', name: 'Анна', count: 3 }, { id: 'u2', name: 'Борис', count: 1 },
    ]);
  });
});

const message = (author: string, text: string, at: number, chatName = 'Работа'): ImportedMessage =>
  ({ author, name: author === 'me' ? 'Я сам' : 'Коллега', text, chat: chatName, at });

describe('applying an import', () => {
  it('keeps the last 1,000 messages by time whoever wrote them, counts the user\'s features and offers samples', () => {
    const messages = Array.from({ length: 5_000 }, (_, i) => message(i % 2 ? 'me' : 'them', `сообщение номер ${i}`, 5_000 - i));
    const changed = vi.fn();
    window.addEventListener('personalization-changed', changed);
    const call = vi.fn(async () => 'Пишет коротко, без точки в конце.');
    applyTelegramImport(messages, 'me', call);
    window.removeEventListener('personalization-changed', changed);

    const stored = loadTelegramImport()!;
    expect(stored.author).toBe('me');
    expect(stored.name).toBe('Я сам');
    expect(stored.messages).toHaveLength(1_000);
    expect(stored.messages[0].at).toBe(4_001);
    expect(stored.messages.at(-1)!.at).toBe(5_000);
    expect(JSON.parse(storage.getItem('style_import_stats')!)).toEqual({ n: 500, short: 500, long: 0, emoji: 0, lower: 500, period: 0, brackets: 0 });
    expect(voiceSamples()).toHaveLength(40);
    expect(voiceSamples().at(-1)).toBe('сообщение номер 1'); // the newest of the user's own
    expect(call).toHaveBeenCalledWith({ samples: voiceSamples(), previous: '' });
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it('refuses an author without messages and, when storage refuses, leaves the earlier import whole', () => {
    expect(() => applyTelegramImport([message('them', 'x', 1)], 'me', null)).toThrow('Выберите автора ваших сообщений.');
    applyTelegramImport([message('me', 'старый импорт из чата', 1)], 'me', null);
    const before = [storage.getItem('telegram_import'), storage.getItem('style_import_stats')];

    const setItem = storage.setItem.bind(storage);
    vi.spyOn(storage, 'setItem').mockImplementation((key, value) => {
      if (key === 'style_import_stats' && !value.includes('"n":1,')) throw new DOMException('full', 'QuotaExceededError');
      setItem(key, value);
    });
    expect(() => applyTelegramImport([message('me', 'новый импорт из чата', 1), message('me', 'ещё', 2)], 'me', null))
      .toThrow('Не удалось сохранить импорт. Возможно, на устройстве закончилось место для данных приложения.');
    expect([storage.getItem('telegram_import'), storage.getItem('style_import_stats')]).toEqual(before);
    expect(voiceSamples()).toEqual(['старый импорт из чата']); // nothing offered for the failed import
  });

  it('removal takes out the user\'s imported samples and both keys, and keeps other samples', () => {
    storage.setItem('voice_samples', JSON.stringify(['набранный вручную текст']));
    applyTelegramImport([message('me', 'мой текст из переписки', 1), message('them', 'чужой текст из переписки', 2)], 'me', null);
    expect(voiceSamples()).toEqual(['набранный вручную текст', 'мой текст из переписки']);
    removeTelegramImport();
    expect(voiceSamples()).toEqual(['набранный вручную текст']);
    expect([storage.getItem('telegram_import'), storage.getItem('style_import_stats')]).toEqual([null, null]);
  });
});

describe('using a stored import', () => {
  it('answers the user\'s last 5 sample-worthy texts', () => {
    const texts = ['коротко', ...Array.from({ length: 6 }, (_, i) => `достаточно длинный текст ${i}`), 'я'.repeat(301)];
    applyTelegramImport(texts.map((text, i) => message('me', text, i)), 'me', null);
    expect(telegramSamples()).toEqual([1, 2, 3, 4, 5].map((i) => `достаточно длинный текст ${i}`));
  });

  it.each([
    ['one key needs one shared key', 'доставка', ['Telegram, Работа, Я: Доставка будет завтра утром', 'Telegram, Работа, Собеседник: Когда будет доставка?']],
    ['two keys need two', 'доставка завтра', ['Telegram, Работа, Я: Доставка будет завтра утром']],
    ['stop words only find nothing', 'привет как дела', []],
  ])('excerpts: %s', (_name, query, expected) => {
    applyTelegramImport([
      message('them', 'Когда будет доставка?', 1),
      message('me', 'Доставка будет завтра утром', 2),
      message('me', 'Завтра не смогу', 3),
    ], 'me', null);
    expect(telegramExcerpts(query)).toEqual(expected);
  });

  it('orders excerpts by score, then later first, and gives at most 3', () => {
    applyTelegramImport([
      message('me', 'доставка заказа', 1, 'A'),
      message('me', 'доставка заказа', 3, 'B'),
      message('me', 'доставка заказа курьером', 2, 'C'),
      message('me', 'доставка заказа', 0, 'D'),
    ], 'me', null);
    expect(telegramExcerpts('доставка заказа курьером').map((e) => e.split(',')[1].trim())).toEqual(['C', 'B', 'A']);
  });

  it('treats a malformed stored import as missing', () => {
    for (const value of ['{broken', '{"author": 1, "messages": []}', '{"author": "me", "messages": {}}']) {
      storage.setItem('telegram_import', value);
      expect(loadTelegramImport()).toBeNull();
      expect(telegramExcerpts('доставка')).toEqual([]);
    }
  });
});
