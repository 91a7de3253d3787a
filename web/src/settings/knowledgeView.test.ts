import { expect, it } from 'vitest';
import { countLine } from './knowledgeView';

const items = (n: number) => Array.from({ length: n }, () => ({}));

it.each([
  [1, 2, 5, '1 факт · 2 правила · 5 примеров'],
  [21, 11, 22, '21 факт · 11 правил · 22 примера'],
  [0, 1, 14, '0 фактов · 1 правило · 14 примеров'],
])('%i facts, %i rules, %i examples', (facts, rules, examples, line) => {
  expect(countLine({ facts: items(facts), rules: items(rules), examples: items(examples) } as never)).toBe(line);
});
