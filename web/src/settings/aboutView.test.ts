import { expect, it } from 'vitest';
import { analyseSamples } from '../personal/style';
import { samplesNotes } from './aboutView';

it.each([
  ['five short lines', ['a', 'b', 'c', 'd', 'e'], []],
  ['six lines, the second 301 characters', ['a', 'x'.repeat(301), 'c', 'd', 'e', 'f'],
    ['Сохранятся только первые 5 примеров, остальные не войдут.', 'Пример 2 длиннее 300 символов: сохранится только начало.']],
  ['two long lines', ['x'.repeat(301), 'b', 'y'.repeat(400)], ['Примеры 1, 3 длиннее 300 символов: сохранится только начало.']],
  ['a long sixth line is not named', ['a', 'b', 'c', 'd', 'e', 'x'.repeat(400)], ['Сохранятся только первые 5 примеров, остальные не войдут.']],
])('%s', (_name, lines, notes) => {
  expect(samplesNotes(analyseSamples(lines.join('\n')))).toEqual(notes);
});
