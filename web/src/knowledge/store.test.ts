import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage, useMemoryStorage } from '../service/test-support';
import { type KnowledgePackage, validateKnowledgePackage } from './package';
import {
  acceptCorrection, captureCorrection, deletePackage, packageFor, pendingCorrection, recordShownAnswer, savePackage,
  setPackageEnabled, supportBrainFor,
} from './store';

const fact = (topic: string, text = topic + ' text') => ({ topic, text, source: 'docs/faq.md' });
const pkg = (over: Partial<KnowledgePackage> = {}): KnowledgePackage => ({
  version: 1, product: 'Кофейня', style: 'Коротко', rules: ['Без цен'], facts: [fact('Доставка')], examples: [], ...over,
});

let storage: MemoryStorage;
beforeEach(() => {
  storage = useMemoryStorage();
});
afterEach(() => vi.unstubAllGlobals());

describe('validateKnowledgePackage', () => {
  const good = { version: 1, product: ' Кофейня ', style: 'Коротко', facts: [fact('Доставка')] };
  const json = (over: object) => JSON.stringify({ ...good, ...over });

  it('reads bare and fenced JSON alike, trims texts, keeps only known fields and fills missing lists', () => {
    const expected = { version: 1, product: 'Кофейня', style: 'Коротко', rules: [], facts: [fact('Доставка')], examples: [] };
    expect(validateKnowledgePackage(json({ extra: 1 }))).toEqual(expected);
    expect(validateKnowledgePackage('  ```json\n' + json({}) + '\n```  \n')).toEqual(expected);
    expect(validateKnowledgePackage('```\n' + json({}) + '\n```')).toEqual(expected);
  });

  it.each([
    ['too many bytes', json({ style: 'я'.repeat(500_001) }), 'Пакет больше 1 МБ'],
    ['not JSON', '{"version": 1,', 'Не удалось прочитать JSON. Скопируйте пакет целиком или выберите исходный JSON-файл.'],
    ['version 2', json({ version: 2 }), 'Нужен пакет знаний версии 1'],
    ['a list', '[1]', 'Нужен пакет знаний версии 1'],
    ['product of 101 code points', json({ product: '😀'.repeat(101) }), 'Нужен непустой текст до 100 символов'],
    ['blank style', json({ style: '   ' }), 'Нужен непустой текст до 600 символов'],
    ['a rule that is a number', json({ rules: [5] }), 'Нужен непустой текст до 200 символов'],
    ['13 rules', json({ rules: Array(13).fill('r') }), 'Слишком много записей: rules'],
    ['examples not a list', json({ examples: {} }), 'Слишком много записей: examples'],
    ['21 examples', json({ examples: Array(21).fill({ question: 'q', answer: 'a' }) }), 'Слишком много записей: examples'],
    ['an answer of 501', json({ examples: [{ question: 'q', answer: 'a'.repeat(501) }] }), 'Нужен непустой текст до 500 символов'],
    ['a fact without source', json({ facts: [{ topic: 't', text: 'x' }] }), 'Нужен непустой текст до 200 символов'],
    ['no facts', json({ facts: [] }), 'Добавьте хотя бы один факт с источником'],
    ['facts missing', JSON.stringify({ version: 1, product: 'p', style: 's' }), 'Добавьте хотя бы один факт с источником'],
    ['401 facts', json({ facts: Array(401).fill(fact('t')) }), 'Слишком много записей: facts'],
  ])('refuses %s', (_name, text, message) => {
    expect(() => validateKnowledgePackage(text)).toThrow(new Error(message));
  });

  it('accepts texts exactly at their limits', () => {
    expect(validateKnowledgePackage(json({ product: '😀'.repeat(100), facts: Array(400).fill(fact('t')) })).facts).toHaveLength(400);
  });
});

describe('package store', () => {
  it('saves per scenario, answers the active scenario\'s entry and cleans up on save and delete', () => {
    const changed = vi.fn();
    window.addEventListener('zarorir-uruvu-changed', changed);
    storage.setItem('support_brain_v1', JSON.stringify({ brain: pkg({ product: 'Старый' }), scenarioId: 'old', enabled: true }));
    storage.setItem('support_brain_correction', '{}');
    expect(() => savePackage(pkg(), '')).toThrow('Выберите сценарий переписки');

    savePackage(pkg(), 'support');
    expect(storage.getItem('support_brain_v1')).toBeNull();
    expect(storage.getItem('support_brain_correction')).toBeNull();
    expect(Object.keys(JSON.parse(storage.getItem('support_brains_v2')!))).toEqual(['old', 'support']);
    expect(packageFor('old')?.brain.product).toBe('Старый'); // the legacy entry moved into the map
    expect(packageFor()?.scenarioId).toBe('support'); // no active scenario: the one added last
    storage.setItem('active_writing_scenario', 'old');
    expect(packageFor()?.scenarioId).toBe('old');

    setPackageEnabled(false, 'support');
    expect(packageFor('support')?.enabled).toBe(false);
    deletePackage();
    expect(packageFor('old')).toBeNull();
    expect(changed).toHaveBeenCalledTimes(3);
    window.removeEventListener('zarorir-uruvu-changed', changed);
  });

  it('reports a refused write and keeps what was stored', () => {
    savePackage(pkg(), 'a');
    const before = storage.getItem('support_brains_v2');
    storage.refuseWrites = true;
    expect(() => savePackage(pkg({ product: 'Новый' }), 'b')).toThrow('Не удалось сохранить знания.');
    expect(storage.getItem('support_brains_v2')).toBe(before);
  });

  it('reads the legacy entry only where the map has none for its scenario, and ignores broken entries', () => {
    storage.setItem('support_brains_v2', JSON.stringify({
      a: { brain: pkg({ product: 'Новый' }), scenarioId: 'a', enabled: true },
      b: { brain: { ...pkg(), facts: [] }, scenarioId: 'b', enabled: true },
      c: { brain: pkg(), scenarioId: 'c', enabled: 'yes' },
    }));
    storage.setItem('support_brain_v1', JSON.stringify({ brain: pkg({ product: 'Старый' }), scenarioId: 'a', enabled: true }));
    expect(packageFor('a')?.brain.product).toBe('Новый');
    expect(packageFor('b')).toBeNull();
    expect(packageFor('c')).toBeNull();
    storage.setItem('support_brains_v2', '{broken');
    expect(packageFor('a')?.brain.product).toBe('Старый');
  });
});

describe('supportBrainFor', () => {
  const five = [
    fact('Доставка', 'Курьер приезжает за час'),
    fact('Оплата', 'Картой или наличными'),
    fact('Возврат', 'В течение 14 дней'),
    fact('Доставкой занимается', 'своя служба'),
    fact('Скидки', 'Для постоянных гостей'),
  ];

  it.each([
    ['4 facts go whole even when none matches', five.slice(0, 4), 'погода', ['Доставка', 'Оплата', 'Возврат', 'Доставкой занимается']],
    ['of 5 only matching ones, by score then package order', five, 'доставка курьер', ['Доставка', 'Доставкой занимается']],
    ['of 5 none when nothing matches', five, 'погода', []],
    ['words shorter than 3 never match', five, 'за', []],
  ])('%s', (_name, facts, query, topics) => {
    savePackage(pkg({ facts }), 's');
    storage.setItem('active_writing_scenario', 's');
    expect(supportBrainFor(query)?.facts.map((f) => f.topic)).toEqual(topics);
  });

  it('sends the best example, redacts every text, and nothing for another or a switched-off scenario', () => {
    savePackage(pkg({
      rules: ['password: hunter2'],
      examples: [{ question: 'Сколько стоит доставка?', answer: 'Бесплатно' }, { question: 'Где вы?', answer: 'В центре' }],
    }), 's');
    storage.setItem('active_writing_scenario', 's');
    const selection = supportBrainFor('стоимость доставки');
    expect(selection?.examples).toEqual([{ question: 'Сколько стоит доставка?', answer: 'Бесплатно' }]);
    expect(selection?.rules).toEqual(['password: [скрыто]']);
    expect(supportBrainFor('ничего общего')?.examples).toEqual([]);

    storage.setItem('active_writing_scenario', 'other');
    expect(supportBrainFor('доставка')).toBeNull();
    storage.setItem('active_writing_scenario', 's');
    setPackageEnabled(false, 's');
    expect(supportBrainFor('доставка')).toBeNull();
  });
});

describe('learning from corrections', () => {
  beforeEach(() => {
    savePackage(pkg({ examples: [{ question: 'Есть доставка?', answer: 'Да' }] }), 's');
    storage.setItem('active_writing_scenario', 's');
  });

  it('keeps a fitting correction, redacted, and turns it into an example replacing one with the same question', () => {
    const learning = vi.fn();
    window.addEventListener('zarorir-uruvu-learning-changed', learning);
    recordShownAnswer('Есть доставка?', 'Да, есть.');
    captureCorrection('Да, есть.', '  Да, курьером за час. пароль: abc123  ');
    expect(pendingCorrection()).toEqual({
      scenarioId: 's', product: 'Кофейня', question: 'Есть доставка?', original: 'Да, есть.', answer: 'Да, курьером за час. пароль: [скрыто]',
    });
    expect(learning).toHaveBeenCalledTimes(1);
    expect(acceptCorrection()).toBe(true);
    expect(packageFor('s')?.brain.examples).toEqual([{ question: 'Есть доставка?', answer: 'Да, курьером за час. пароль: [скрыто]' }]);
    expect(pendingCorrection()).toBeNull();
    window.removeEventListener('zarorir-uruvu-learning-changed', learning);
  });

  it.each([
    ['longer than 500', 'Да, есть.', 'a'.repeat(501)],
    ['unchanged', 'Да, есть.', ' Да, есть. '],
    ['blank', 'Да, есть.', '   '],
    ['of a suggestion never shown', 'Другое', 'Совсем другое'],
  ])('does not keep a correction %s', (_name, inserted, final) => {
    recordShownAnswer('Есть доставка?', 'Да, есть.');
    captureCorrection(inserted, final);
    expect(storage.getItem('support_brain_correction')).toBeNull();
  });

  it('forgets shown suggestions after one correction, after the fourth newer one, and on a package save', () => {
    recordShownAnswer('q', 'Да, есть.');
    for (const n of [1, 2, 3, 4]) recordShownAnswer('q', `ответ ${n}`);
    captureCorrection('Да, есть.', 'Исправлено');
    expect(pendingCorrection()).toBeNull();

    recordShownAnswer('q', 'Да, есть.');
    captureCorrection('другое', 'x');
    captureCorrection('Да, есть.', 'Исправлено');
    expect(pendingCorrection()).toBeNull();

    recordShownAnswer('q', 'Да, есть.');
    captureCorrection('Да, есть.', 'Исправлено');
    expect(pendingCorrection()).not.toBeNull();
    savePackage(pkg({ product: 'Другой продукт' }), 's');
    expect(pendingCorrection()).toBeNull();
  });

  it('offers a stored correction only while it belongs to the current package', () => {
    recordShownAnswer('q', 'Да, есть.');
    captureCorrection('Да, есть.', 'Исправлено');
    const stored = storage.getItem('support_brain_correction')!;
    savePackage(pkg({ product: 'Другой' }), 's');
    storage.setItem('support_brain_correction', stored);
    expect(pendingCorrection()).toBeNull();
  });
});
