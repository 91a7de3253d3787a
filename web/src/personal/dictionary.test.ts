import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { storedEvents } from '../service/analytics';
import { useMemoryStorage, type MemoryStorage } from '../service/test-support';
import {
  addManualEntry, alignWords, applyDictionary, correctedSamples, deleteEntry, dictionaryHint, isNameLike, isSpellingFix,
  learnFromCorrection, loadDictionary, saveDictionary, type DictionaryEntry,
} from './dictionary';

let storage: MemoryStorage;
beforeEach(() => {
  storage = useMemoryStorage();
});
afterEach(() => vi.unstubAllGlobals());

const entry = (to: string, over: Partial<DictionaryEntry> = {}): DictionaryEntry => ({ to, source: 'learned', count: 1, at: 1, ...over });
const learned = () => loadDictionary().map((e) => [e.from ?? null, e.to]);

describe('word rules', () => {
  it.each([
    ['иван', 'Иван', true],
    ['превет,', 'привет!', true],
    ['колега', 'коллега', true],
    ['кот', 'пёс', false],
    ['да', 'а', false], // the replacement is one letter
    ['...', 'Иван', false],
    ['Иван', 'Иван.', false], // the same word
  ])('isSpellingFix(%j, %j) = %s', (a, b, fix) => {
    expect(isSpellingFix(a, b)).toBe(fix);
  });

  it.each([
    ['iPhone', true, true],
    ['B2B', true, true],
    ['ООО', true, true],
    ['«Яндекс»', false, true],
    ['Москва', true, false], // at a sentence start any word is capitalised
    ['москва', false, false],
    ['2024', false, false],
    ['Я', false, false],
    ['МойСклад,', true, true],
  ])('isNameLike(%j, sentence start %s) = %s', (word, start, nameLike) => {
    expect(isNameLike(word, start)).toBe(nameLike);
  });

  it('pairs changed words, keeps inserted ones apart and marks sentence starts', () => {
    expect(alignWords('привет иван как дела', 'Привет, Иван! Как дела')).toEqual({
      replaced: [['привет', 'Привет,'], ['иван', 'Иван!'], ['как', 'Как']],
      inserted: [],
    });
    expect(alignWords('встреча завтра', 'Встреча завтра. Петров придёт')).toEqual({
      replaced: [['встреча', 'Встреча']],
      inserted: [{ word: 'Петров', startsSentence: true }, { word: 'придёт', startsSentence: false }],
    });
    expect(alignWords('пришли отчёт', 'пришли плиз отчёт')).toEqual({ replaced: [], inserted: [{ word: 'плиз', startsSentence: false }] });
    expect(alignWords('a b c', 'a x c')).toEqual({ replaced: [['b', 'x']], inserted: [] });
  });
});

describe('learning from corrections', () => {
  it.each<[string, string, string, Array<[string | null, string]>]>([
    ['a lower-case name capitalised', 'Передай иван что всё готово', 'Передай Иван что всё готово', [['иван', 'Иван']]],
    ['a misspelling fixed', 'Спасибо колега за помощь', 'Спасибо коллега за помощь', [['колега', 'коллега']]],
    ['a name added mid-sentence', 'Передай что всё готово', 'Передай Петрову что всё готово', [[null, 'Петрову']]],
    ['a name at a sentence start', 'всё готово', 'всё готово. Петров проверит', []],
    ['a replaced word that is a name', 'позвони ему завтра', 'позвони Сергею завтра', [[null, 'Сергею']]],
    ['another word chosen', 'до встречи завтра', 'до встречи в пятницу', []],
    ['only the tail deleted', 'Спасибо, до встречи завтра', 'Спасибо, до встречи', []],
  ])('%s', (_case, inserted, final, expected) => {
    learnFromCorrection(inserted, final);
    expect(learned()).toEqual(expected);
  });

  it('ignores empty, equal and too short corrections without counting anything', () => {
    for (const [a, b] of [['', 'Иван'], ['Иван', ''], ['Иван', ' Иван '], ['ок да', 'ок']]) learnFromCorrection(a, b);
    expect(storage.getItem('style_stats')).toBeNull();
    expect(storage.getItem('dictionary')).toBeNull();
  });

  it('counts the final text for style, keeps the newest five and records what was learned', () => {
    for (let i = 0; i < 6; i++) learnFromCorrection('текст ' + i, 'Текст ' + i + ' исправлен');
    learnFromCorrection('текст 3', 'Текст 3 исправлен');
    expect(correctedSamples()).toEqual(['Текст 3 исправлен', 'Текст 5 исправлен', 'Текст 4 исправлен', 'Текст 2 исправлен', 'Текст 1 исправлен']);
    expect(JSON.parse(storage.getItem('style_stats')!).n).toBe(7);
    const records = storedEvents().filter((e) => e.name === 'dictionary_learned');
    expect(records.map((e) => e.props.added)).toEqual([1, 0, 0, 0, 0, 0, 0]); // "текст" → "Текст", then confirmed
    expect(loadDictionary()).toEqual([expect.objectContaining({ from: 'текст', to: 'Текст', count: 7 })]);
    storage.setItem('style_corrected_samples', '{broken');
    learnFromCorrection('один два', 'один три');
    expect(correctedSamples()).toEqual(['один три']);
  });

  it('confirms a known spelling and replaces a fix the user went back on', () => {
    learnFromCorrection('Спасибо колега', 'Спасибо коллега');
    learnFromCorrection('Спасибо колега', 'Спасибо Коллега');
    expect(loadDictionary()).toEqual([expect.objectContaining({ from: 'колега', to: 'Коллега', count: 2 })]);
    learnFromCorrection('Спасибо коллега', 'Спасибо колега');
    expect(learned()).toEqual([['коллега', 'колега']]);
  });

  it.each<[DictionaryEntry['source'], Array<[string | null, string]>]>([
    ['learned', [['коллега', 'колега']]],
    ['manual', [['колега', 'коллега'], ['коллега', 'колега']]],
  ])('going back on a %s fix leaves %j: only learned fixes give way', (source, after) => {
    saveDictionary([entry('коллега', { from: 'колега', source })]);
    learnFromCorrection('Спасибо коллега', 'Спасибо колега');
    expect(learned()).toEqual(after);
  });
});

describe('the stored dictionary', () => {
  it('keeps manual entries first, then learned ones by count and recency, at most 200', () => {
    saveDictionary([
      entry('a', { count: 1, at: 5 }),
      entry('M1', { source: 'manual', count: 0 }),
      entry('b', { count: 3, at: 1 }),
      entry('c', { count: 1, at: 9 }),
      entry('M2', { source: 'manual' }),
      ...Array.from({ length: 200 }, (_, i) => entry('z' + i, { count: 0 })),
    ]);
    const stored = loadDictionary();
    expect(stored).toHaveLength(200);
    expect(stored.slice(0, 5).map((e) => e.to)).toEqual(['M1', 'M2', 'b', 'c', 'a']);
    storage.setItem('dictionary', JSON.stringify([{ to: '' }, { from: 'x' }, 'y', { to: 'ok' }]));
    expect(loadDictionary()).toEqual([{ to: 'ok', source: 'learned', count: 1, at: 0 }]);
    storage.setItem('dictionary', '[{"to":');
    expect(loadDictionary()).toEqual([]);
  });

  it.each<[string, [string | null, string] | null]>([
    ['колега → коллега', ['колега', 'коллега']],
    ['"иван"->Иван!', ['иван', 'Иван']],
    ['ВКонтакте', [null, 'ВКонтакте']],
    ['  ... ', null],
    ['слово →', null],
  ])('a typed line %j', (line, expected) => {
    expect(addManualEntry(line)).toBe(expected !== null);
    expect(learned()).toEqual(expected ? [expected] : []);
  });

  it('replaces a manual entry with the same spelling and deletes by time and spelling', () => {
    addManualEntry('колега → коллега');
    addManualEntry('КОЛЕГА → Коллега');
    expect(learned()).toEqual([['КОЛЕГА', 'Коллега']]);
    const [only] = loadDictionary();
    deleteEntry(only.at, 'коллега');
    expect(loadDictionary()).toHaveLength(1);
    deleteEntry(only.at, only.to);
    expect(loadDictionary()).toEqual([]);
  });
});

describe('using the dictionary', () => {
  it.each([
    ['превет, как дела', 'привет, как дела'],
    ['Превет всем', 'Привет всем'], // the capital is kept
    ['преветы и суперпревет', 'преветы и суперпревет'], // not inside longer words
    ['Пишу на c++ и на C++, не на c', 'Пишу на C++ и на C++, не на c'],
    ['a.b и axb', 'A.B и axb'], // "." matches only itself
    ['[x] и x', '[Y] и x'],
    ['стоит $5 и 5', 'стоит пять и 5'],
    ['МАРИЯ пришла', 'Мария пришла'],
  ])('applyDictionary(%j) = %j', (text, expected) => {
    saveDictionary([
      entry('привет', { from: 'превет' }),
      entry('C++', { from: 'c++' }),
      entry('A.B', { from: 'a.b' }),
      entry('[Y]', { from: '[x]' }),
      entry('пять', { from: '$5' }),
      entry('Мария', { from: 'мария' }),
      entry('Только', { count: 9 }),
    ]);
    expect(applyDictionary(text)).toBe(expected);
  });

  it('hints the 15 most confirmed spellings', () => {
    expect(dictionaryHint()).toBeNull();
    saveDictionary(Array.from({ length: 16 }, (_, i) => entry('слово' + i, { count: i })).concat(entry('слово15', { from: 'x', count: 1 })));
    const hint = dictionaryHint()!;
    expect(hint.startsWith('Имена и слова пишу так: слово15, слово14, ')).toBe(true);
    expect(hint.split(', ')).toHaveLength(15);
    expect(hint).not.toContain('слово0');
  });
});
