import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { storedEvents } from '../service/analytics';
import { forbidNetwork, jsonResponse, useMemoryStorage, urlOf, type MemoryStorage } from '../service/test-support';
import {
  addFacts, editFact, importFailureText, importMemory, learnFromConversation, loadFacts, matchKeys, messageHash,
  relevantFacts, setMemoryOn, type ExtractAnswer, type ExtractRequest, type MemoryFact,
} from './memory';

let storage: MemoryStorage;
beforeEach(() => {
  storage = useMemoryStorage();
  forbidNetwork();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const fact = (text: string, over: Partial<MemoryFact> = {}): MemoryFact => ({
  id: text, text, source: 'manual', at: 1, used: 0, ...over,
});
const storeFacts = (facts: MemoryFact[]) => storage.setItem('memory_facts', JSON.stringify(facts));

describe('keys and hashes', () => {
  it('hashes UTF-16 code units with 32-bit FNV-1a', () => {
    expect(messageHash('')).toBe((0x811c9dc5).toString(36));
    expect(messageHash('a')).toBe((0xe40c292c).toString(36));
    expect(messageHash('foobar')).toBe((0xbf9cf968).toString(36));
    expect(messageHash('я')).not.toBe(messageHash('O')); // "я" is one unit 0x44F, not its UTF-8 bytes
  });

  it.each([
    ['Встречи по пятницам', ['встре', 'пятни']],
    ['Ёлки и ЕЛКИ', ['елк']],
    ['Мы с тобой про это говорили вообще', ['тоб', 'говор']],
    ['the meeting with Anna', ['meeti', 'anna']],
    ['ой да не', []],
    ['iPhone15 года', ['iphon', 'год']],
  ])('matchKeys(%j)', (text, keys) => {
    expect([...matchKeys(text)].sort()).toEqual([...keys].sort());
  });
});

describe('the facts', () => {
  it('adds cleaned texts once, whatever their case or punctuation', () => {
    storeFacts([fact('По пятницам не созваниваюсь')]);
    const events: unknown[] = [];
    const listener = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener('memory-changed', listener);
    expect(addFacts(['по пятницам, НЕ созваниваюсь!', 'abc', '  Люблю   кофе\n без сахара ', 'люблю кофе без сахара'], 'manual')).toBe(1);
    window.removeEventListener('memory-changed', listener);
    expect(loadFacts().map((f) => f.text)).toEqual(['По пятницам не созваниваюсь', 'Люблю кофе без сахара']);
    expect(storage.getItem('memory_revision')).toMatch(/^manual:[0-9a-f-]{36}$/);
    expect(events).toEqual([{ background: false }]);
    expect(addFacts(['ф'.repeat(200)], 'manual')).toBe(1);
    expect(loadFacts()[2].text).toHaveLength(160);
  });

  it('drops learned, then least used, then older facts when over 2,000 characters', () => {
    const long = (c: string) => c.repeat(150);
    storeFacts([
      ...Array.from({ length: 10 }, (_, i) => fact(long(String.fromCharCode(0x430 + i)), { at: 10 + i })),
      fact(long('x'), { source: 'learned', used: 5, at: 2 }),
      fact(long('y'), { source: 'learned', used: 1, at: 3 }),
      fact(long('z'), { source: 'learned', used: 1, at: 1 }),
    ]); // 1,950 characters
    addFacts(['Новый факт о пользователе'.padEnd(150, '!')], 'manual');
    const kept = loadFacts();
    expect(kept.map((f) => f.text[0])).toEqual(['x', 'y', 'а', 'б', 'в', 'г', 'д', 'е', 'ж', 'з', 'и', 'й', 'Н']); // ordered by time
    expect(kept.reduce((n, f) => n + f.text.length, 0)).toBeLessThanOrEqual(2_000);
  });

  it('edits a fact unless the text is too short or another fact\'s', () => {
    storeFacts([fact('Работаю дизайнером'), fact('Живу в Казани', { source: 'learned' })]);
    expect(editFact('Живу в Казани', 'живу в казани.')).toBe(true);
    expect(loadFacts()[1]).toMatchObject({ text: 'живу в казани.', source: 'manual' });
    expect(editFact('Живу в Казани', 'РАБОТАЮ дизайнером')).toBe(false);
    expect(editFact('Живу в Казани', 'abc')).toBe(false);
    expect(editFact('missing', 'Новый текст')).toBe(false);
  });

  it('answers the best-matching facts and counts their use without a revision', () => {
    // Two facts match one stem each: the more used wins, though stored later.
    storeFacts([
      fact('Созваниваюсь по пятницам редко', { used: 1 }),
      fact('Пятница — день тишины'),
      fact('Люблю кофе'),
      fact('По пятницам бегаю', { used: 5 }),
    ]);
    expect(relevantFacts('Созваниваюсь в пятницу?', 2)).toEqual(['Созваниваюсь по пятницам редко', 'По пятницам бегаю']);
    expect(loadFacts().map((f) => f.used)).toEqual([2, 0, 0, 6]);
    expect(storage.getItem('memory_revision')).toBeNull();
    expect(relevantFacts('как дела, привет')).toEqual([]);
    setMemoryOn(false);
    expect(relevantFacts('Созваниваюсь в пятницу?')).toEqual([]);
    expect(loadFacts().map((f) => f.used)).toEqual([2, 0, 0, 6]);
  });

  it('imports through the service and tells a network failure from others', async () => {
    let body: unknown;
    vi.stubGlobal('fetch', async (input: unknown, init: RequestInit) => {
      if (urlOf(input).endsWith('/v1/auth/device')) return jsonResponse(200, { access_token: 't' });
      body = JSON.parse(String(init.body));
      return jsonResponse(200, { add: ['Факт', 5] });
    });
    const known = Array.from({ length: 70 }, (_, i) => 'факт ' + i);
    expect(await importMemory('т'.repeat(9_000), known)).toEqual(['Факт']);
    expect(body).toMatchObject({ text: 'т'.repeat(8_000), known: known.slice(10) });
    vi.stubGlobal('fetch', async () => jsonResponse(500, {}));
    await expect(importMemory('x', [])).rejects.toThrow('import 500');
    expect(importFailureText(new TypeError('Failed to fetch'))).toBe('Нет связи с сервером. Проверьте интернет и попробуйте ещё раз.');
    expect(importFailureText(new Error('import 500'))).toBe('Не удалось разобрать, попробуйте ещё раз.');
  });
});

describe('learning from a conversation', () => {
  const mine = (text: string) => ({ role: 'me', text });
  const answering = (answer: ExtractAnswer | null) => {
    const calls: ExtractRequest[] = [];
    return { calls, extract: async (body: ExtractRequest) => (calls.push(body), answer) };
  };

  it('offers only new messages of 12 characters or more, once, and at most every 3 minutes', async () => {
    vi.useFakeTimers({ now: 1_000_000_000, toFake: ['Date'] });
    const service = answering({ add: [], remove: [] });
    await learnFromConversation([mine('Короткое 11'), { role: 'them', text: 'Чужое длинное сообщение' }], service.extract);
    expect(service.calls).toEqual([]); // nothing new: the time is not taken either
    await learnFromConversation([mine('Двенадцать!!'), mine('Созвонимся в пятницу')], service.extract);
    await learnFromConversation([mine('Совсем другое сообщение')], service.extract);
    expect(service.calls.map((c) => c.mine)).toEqual([['Двенадцать!!', 'Созвонимся в пятницу']]);
    vi.setSystemTime(1_000_000_000 + 180_000);
    await learnFromConversation([mine('Двенадцать!!'), mine('Созвонимся в пятницу')], service.extract);
    expect(service.calls).toHaveLength(1);
  });

  it('removes secrets before anything is sent or kept', async () => {
    const service = answering({ add: ['Пароль: hunter2secret от почты'], remove: [] });
    await learnFromConversation([mine('мой пароль: hunter2secret не забыть')], service.extract);
    expect(JSON.stringify(service.calls)).not.toContain('hunter2secret');
    expect(service.calls[0].context).toEqual([{ role: 'me', text: 'мой пароль: [скрыто] не забыть' }]);
    expect(loadFacts()[0].text).toBe('Пароль: [скрыто] от почты');
  });

  it('applies the answer to learned facts only, and records what changed', async () => {
    storeFacts([fact('Живу в Казани'), fact('Живу в Самаре', { source: 'learned' })]);
    const events: unknown[] = [];
    window.addEventListener('memory-changed', (e) => events.push((e as CustomEvent).detail));
    const service = answering({ add: ['Переехал в Москву'], remove: ['живу в казани', 'Живу в самаре!', 'живу в самаре'] });
    await learnFromConversation([mine('Я теперь живу в Москве, переехал')], service.extract);
    expect(loadFacts().map((f) => [f.text, f.source])).toEqual([['Живу в Казани', 'manual'], ['Переехал в Москву', 'learned']]);
    expect(storage.getItem('memory_revision')).toMatch(/^learned:/);
    expect(events.every((detail) => (detail as { background: boolean }).background)).toBe(true);
    expect(storedEvents().find((e) => e.name === 'memory_learned')?.props).toMatchObject({ added: 1, removed: 2, total: 2 });
  });

  it('drops an answer that arrives after the user edited the facts or switched the memory off', async () => {
    let release: (a: ExtractAnswer) => void = () => undefined;
    const pending = learnFromConversation([mine('Работаю в большой компании')], () => new Promise((r) => (release = r)));
    addFacts(['Факт, введённый вручную'], 'manual');
    release({ add: ['Работает в компании'], remove: [] });
    await pending;
    expect(loadFacts().map((f) => f.text)).toEqual(['Факт, введённый вручную']);
    expect(storage.getItem('memory_seen')).toBeNull(); // offered again next time

    storage.removeItem('memory_learned_at');
    setMemoryOn(false);
    const service = answering({ add: ['x'], remove: [] });
    await learnFromConversation([mine('Работаю в большой компании')], service.extract);
    expect(service.calls).toEqual([]);
  });

  it('runs once at a time and survives a failing extraction', async () => {
    let calls = 0;
    const failing = async () => {
      calls++;
      throw new TypeError('Failed to fetch');
    };
    await Promise.all([
      learnFromConversation([mine('Первое длинное сообщение')], failing),
      learnFromConversation([mine('Второе длинное сообщение')], failing),
    ]);
    expect(calls).toBe(1);
  });
});
