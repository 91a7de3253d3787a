import { describe, expect, it } from 'vitest';
import { applyVoice, type VoiceId } from './voice';

describe('letter case at sentence starts', () => {
  it.each<[VoiceId, string, string]>([
    ['casual', 'привет, как дела', 'Привет, как дела'],
    ['casual', 'hello there', 'Hello there'],
    ['formal', 'да. нет', 'Да. нет'], // only the text's start
    ['casual', 'iPhone уже у тебя', 'iPhone уже у тебя'], // a capital inside the word
    ['casual', 'вк.ком ссылка', 'вк.ком ссылка'], // a dot and a letter in the tail
    ['casual', 'site/path тут', 'site/path тут'],
    ['casual', 'user@mail ок', 'user@mail ок'],
    ['casual', '12:30 подойдёт', '12:30 подойдёт'], // no letter at the start
    ['casual', 'ßtraße', 'ßtraße'], // its capital is two letters
    ['very_casual', 'Привет. Как дела? Отлично!\nДо встречи', 'привет. как дела? отлично!\nдо встречи'],
    ['very_casual', 'Hello. World… Again', 'hello. world… again'],
    ['very_casual', 'Анна Петровна придёт', 'Анна Петровна придёт'], // a name: capital word after it
    ['very_casual', 'Да. Иван Петров тоже', 'да. Иван Петров тоже'],
    ['very_casual', 'ООО работает', 'ООО работает'],
    ['very_casual', 'Привет, Маша', 'привет, Маша'],
  ])('%s: %j → %j', (voice, text, expected) => {
    expect(applyVoice(text, voice, false)).toBe(expected);
  });

  it('leaves the text alone without a voice', () => {
    expect(applyVoice('привет.', null)).toBe('привет.');
  });
});

describe('final punctuation', () => {
  it.each<[VoiceId, string, string]>([
    ['formal', 'Да, приду', 'Да, приду.'],
    ['formal', 'Встреча в 15', 'Встреча в 15.'],
    ['formal', 'Он сказал «да»', 'Он сказал «да».'],
    ['formal', 'Готово!', 'Готово!'],
    ['formal', 'Ссылка: https://example.com/a', 'Ссылка: https://example.com/a'],
    ['formal', 'Адрес www.example.com', 'Адрес www.example.com'],
    ['formal', 'Пишите на a@b', 'Пишите на a@b'],
    ['casual', 'Да, приду.', 'Да, приду'],
    ['casual', 'Ну...', 'Ну...'],
    ['casual', 'Ну….', 'Ну….'],
    ['casual', 'Т.е.', 'Т.е.'],
    ['casual', 'Смотри в п.', 'Смотри в п'],
    ['very_casual', 'Ок.', 'ок'],
    ['very_casual', 'Ладно..', 'ладно..'],
  ])('%s: %j → %j', (voice, text, expected) => {
    expect(applyVoice(text, voice)).toBe(expected);
  });

  it('adds or removes nothing at the end while a reply is still streaming', () => {
    expect(applyVoice('да, приду', 'formal', false)).toBe('Да, приду');
    expect(applyVoice('да, приду.', 'casual', false)).toBe('Да, приду.');
  });
});
