// How the company-knowledge block counts a stored package.
import type { KnowledgePackage } from '../knowledge/package';
import { plural } from '../plural';

export function countLine(brain: Pick<KnowledgePackage, 'facts' | 'rules' | 'examples'>): string {
  const part = (n: number, forms: readonly [string, string, string]) => `${n} ${plural(n, forms)}`;
  return [
    part(brain.facts.length, ['факт', 'факта', 'фактов']),
    part(brain.rules.length, ['правило', 'правила', 'правил']),
    part(brain.examples.length, ['пример', 'примера', 'примеров']),
  ].join(' · ');
}
