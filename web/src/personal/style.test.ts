import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { storedEvents } from '../service/analytics';
import { forbidNetwork, jsonResponse, useMemoryStorage, urlOf, type MemoryStorage } from '../service/test-support';
import { addHistory } from './history';
import { setMemoryOn } from './memory';
import {
  addVoiceSamples, addVoiceSamplesFromMessages, analyseSamples, buildVoice, buildVoiceProfile, effectiveTraits,
  learnStyleFromText, learnedTraits, loadVoiceSamples, recordProducedTexts, removeVoiceSamples, setManualTrait,
  stripEmoji, stylePayload, textFeatures, type StyleCounts, type VoiceRequest,
} from './style';

let storage: MemoryStorage;
beforeEach(() => {
  storage = useMemoryStorage();
  forbidNetwork();
});
afterEach(() => vi.unstubAllGlobals());

const counts = (over: Partial<StyleCounts>): StyleCounts => ({ n: 0, short: 0, long: 0, emoji: 0, lower: 0, period: 0, brackets: 0, ...over });

describe('style traits', () => {
  it.each([
    ['Ок', { short: true, long: false, emoji: false, lower: false, period: false, brackets: false }],
    ['ну да, приду.', { short: true, lower: true, period: true }],
    ['«ёлки», всё так', { lower: true }],
    ['Конечно 👍', { emoji: true }],
    ['Это точно...', { period: false }],
    ['Отлично)', { brackets: true }],
    ['Отлично (правда))', { brackets: false }],
    ['123 ок', { lower: true }],
    [Array.from({ length: 20 }, () => 'слово').join(' '), { short: false, long: true }],
  ])('features of %j', (text, expected) => {
    expect(textFeatures(text)).toMatchObject(expected);
  });

  it('learns nothing from seven messages and up to five traits from the eighth', () => {
    expect(learnedTraits(counts({ n: 7, short: 7, lower: 7, brackets: 7 }))).toEqual({});
    expect(learnedTraits(counts({ n: 8, short: 8, lower: 8, period: 8, brackets: 8 }))).toEqual({
      length: 'short', emoji: 'none', lowercase: true, end_period: true, brackets: true,
    });
    expect(learnedTraits(counts({ n: 10, short: 6, long: 5, emoji: 3, lower: 5, period: 3 }))).toEqual({ length: 'long' });
    expect(learnedTraits(counts({ n: 10, short: 3, emoji: 6, lower: 1, period: 1 }))).toEqual({ emoji: 'many', lowercase: false, end_period: false });
  });

  it('counts imported chats too, and lets the quiz and then manual traits override learned ones', () => {
    storage.setItem('style_stats', JSON.stringify(counts({ n: 4, short: 4 })));
    storage.setItem('style_import_stats', JSON.stringify(counts({ n: 4, short: 4, emoji: 4 })));
    storage.setItem('style_quiz', JSON.stringify({ emoji: 'some', length: 'long', humor: 'loud' }));
    setManualTrait('length', 'medium');
    expect(effectiveTraits()).toEqual({ length: 'medium', emoji: 'some', lowercase: false, end_period: false });
    setManualTrait('length');
    expect(effectiveTraits().length).toBe('long');
    expect(storedEvents().filter((e) => e.name === 'style_changed').map((e) => e.props.value)).toEqual(['medium', 'auto']);
    storage.setItem('style_manual', '{broken');
    expect(effectiveTraits().length).toBe('long');
  });

  it('reports each trait a counted text changed', () => {
    storage.setItem('style_stats', JSON.stringify(counts({ n: 7, short: 7, lower: 7 })));
    const changed = vi.fn();
    window.addEventListener('personalization-changed', changed);
    learnStyleFromText('ок)');
    window.removeEventListener('personalization-changed', changed);
    expect(changed).toHaveBeenCalledOnce();
    expect(storedEvents().filter((e) => e.name === 'style_learned').map((e) => [e.props.trait, e.props.value])).toEqual([
      ['length', 'short'], ['emoji', 'none'], ['lowercase', 'true'], ['end_period', 'false'],
    ]);
  });
});

describe('samples', () => {
  it('keeps five pasted lines and reports the rest and the long ones', () => {
    const lines = ['один', '', '  два  ', 'д'.repeat(301), 'три', 'четыре', 'пять', 'шесть'];
    expect(analyseSamples(lines.join('\r\n'))).toEqual({ count: 5, extra: 2, long: [3] });
  });

  it('interleaves own, imported and corrected samples, cut and without secrets', () => {
    storage.setItem('style_samples', JSON.stringify(['с1', 'с2 пароль: qwerty', 'с3']));
    storage.setItem('telegram_import', JSON.stringify({
      author: 'me',
      messages: [
        { author: 'me', text: 'короткое' },
        { author: 'me', text: 'импорт из чата номер один' },
        { author: 'other', text: 'чужое сообщение из чата' },
        { author: 'me', text: 'импорт из чата номер два' },
      ],
    }));
    storage.setItem('style_corrected_samples', JSON.stringify(['и'.repeat(400)]));
    storage.setItem('style_manual', JSON.stringify({ address: 'vy', emoji: 'none' }));
    const scenario = { id: 's', kind: 'personal' as const, name: 'Друзья', voice: 'casual' as const, instructions: '' };
    expect(stylePayload(null, 5)).toEqual({
      traits: { address: 'vy', emoji: 'none' },
      samples: ['с1', 'импорт из чата номер один', 'и'.repeat(300), 'с2 пароль: [скрыто]', 'импорт из чата номер два'],
    });
    expect(stylePayload(scenario, 2)).toEqual({ traits: { emoji: 'none' }, samples: ['с1', 'импорт из чата номер один'] });
  });

  it.each([
    ['Увидимся 👨‍👩‍👧‍👦', 'Увидимся'],
    ['Да 👍🏽 конечно', 'Да конечно'],
    ['Круто\t❤️', 'Круто'],
    ['Флаг 🏴󠁧󠁢󠁳󠁣󠁴󠁿 тут', 'Флаг тут'],
    ['Звони 1️⃣ раз', 'Звони раз'],
    ['Цена 100 руб., © 2024', 'Цена 100 руб., © 2024'],
  ])('stripEmoji(%j)', (text, expected) => {
    expect(stripEmoji(text)).toBe(expected);
  });
});

describe('voice samples and profile', () => {
  it('keeps the user\'s own texts and never the assistant\'s', () => {
    const id = addHistory({ app: 'a', mode: 'reply', context: 'c', tone: 't', variants: ['Вариант один', 'Вариант два'] });
    storage.setItem('history', JSON.stringify([{ id, variants: ['Вариант один', 'Вариант два'], picked: 3, pickedText: 'Мой  ответ' }]));
    recordProducedTexts(['Показанный вариант', '']);
    expect(addVoiceSamples(['вариант  ОДИН', 'Показанный вариант', 'мой ответ', 'Мой ответ', 'x', '[MEDIA]', ' Другое '])).toBe(2);
    expect(loadVoiceSamples()).toEqual(['мой ответ', 'Другое']);
    expect(storage.getItem('voice_new')).toBe('2');
    expect(addVoiceSamplesFromMessages([{ role: 'them', text: 'Чужое' }, { role: 'me', text: 'Своё' }])).toBe(1);
    removeVoiceSamples(['МОЙ ОТВЕТ']);
    expect(loadVoiceSamples()).toEqual(['Другое', 'Своё']);
    setMemoryOn(false);
    expect(addVoiceSamples(['Новое'])).toBe(0);
  });

  const samples = (n: number) => storage.setItem('voice_samples', JSON.stringify(Array.from({ length: n }, (_, i) => 'образец ' + i)));
  const profiler = (answer: string | null) => {
    const calls: VoiceRequest[] = [];
    return { calls, call: async (body: VoiceRequest) => (calls.push(body), answer) };
  };

  it('writes the first profile from 15 samples, then waits a day and 25 new ones', async () => {
    const day = 86_400_000;
    samples(14);
    const service = profiler('Пишет коротко');
    await buildVoiceProfile(service.call, 1_000);
    expect(service.calls).toEqual([]);
    samples(15);
    storage.setItem('voice_new', '15');
    await buildVoiceProfile(service.call, 2_000);
    expect(service.calls).toEqual([{ samples: expect.any(Array), previous: '' }]);
    expect([storage.getItem('voice_profile'), storage.getItem('voice_new')]).toEqual(['Пишет коротко', '0']);
    expect(storedEvents().find((e) => e.name === 'style_profiled')?.props).toMatchObject({ samples: 15, length: 13, updated: false });

    storage.setItem('voice_new', '30');
    await buildVoiceProfile(service.call, 2_000 + day - 1);
    storage.setItem('voice_new', '24');
    await buildVoiceProfile(service.call, 2_000 + day);
    expect(service.calls).toHaveLength(1);
    storage.setItem('voice_new', '25');
    samples(70);
    await buildVoiceProfile(profiler('x'.repeat(700)).call, 2_000 + day);
    expect(storage.getItem('voice_profile')).toHaveLength(600);
  });

  it('counts a failed attempt as the day\'s attempt and sends nothing while the memory is off', async () => {
    samples(20);
    const failing = profiler(null);
    await buildVoiceProfile(failing.call, 5_000);
    await buildVoiceProfile(failing.call, 6_000);
    expect(failing.calls).toHaveLength(1);
    expect(failing.calls[0].samples).toHaveLength(20);
    setMemoryOn(false);
    const other = profiler('p');
    await buildVoiceProfile(other.call, 5_000 + 86_400_000);
    expect(other.calls).toEqual([]);
  });

  it.each<[string, () => void]>([
    ['another window started a run meanwhile', () => storage.setItem('voice_profile_at', '7000')],
    ['the memory was switched off meanwhile', () => setMemoryOn(false)],
  ])('discards an answer when %s', async (_name, meanwhile) => {
    samples(20);
    storage.setItem('voice_new', '20');
    await buildVoiceProfile(async () => {
      meanwhile();
      return 'Пишет коротко';
    }, 5_000);
    expect(storage.getItem('voice_profile')).toBeNull();
    expect(storage.getItem('voice_new')).toBe('20');
    expect(storedEvents().some((e) => e.name === 'style_profiled')).toBe(false);
  });

  it('sends the samples to the service without secrets', async () => {
    let body: unknown;
    vi.stubGlobal('fetch', async (input: unknown, init: RequestInit) => {
      if (urlOf(input).endsWith('/v1/auth/device')) return jsonResponse(200, { access_token: 't' });
      body = JSON.parse(String(init.body));
      return jsonResponse(200, { profile: 'Пишет тепло' });
    });
    expect(await buildVoice({ samples: ['пароль: qwerty123'], previous: 'было' })).toBe('Пишет тепло');
    expect(body).toEqual({ samples: ['пароль: [скрыто]'], previous: 'было' });
    vi.stubGlobal('fetch', async () => jsonResponse(503, {}));
    expect(await buildVoice({ samples: [], previous: '' })).toBeNull();
  });
});
