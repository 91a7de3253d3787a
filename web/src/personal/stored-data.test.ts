// Every personalisation reader treats a value that is not JSON as a missing key, and what the
// stores write reads back the same.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { useMemoryStorage, type MemoryStorage } from '../service/test-support';
import { correctedSamples, loadDictionary, saveDictionary } from './dictionary';
import { loadHistory } from './history';
import { loadFacts, relevantFacts } from './memory';
import { loadAskState, loadCustomTones, loadProfile, saveCustomTones, saveProfile, toneLabelsForRole } from './profile';
import { activeScenario, loadScenarios, saveScenario } from './scenarios';
import { effectiveTraits, loadStyleSamples, loadVoiceSamples, saveStyleSamples, stylePayload } from './style';

let storage: MemoryStorage;
beforeEach(() => {
  storage = useMemoryStorage();
});
afterEach(() => vi.unstubAllGlobals());

it.each<[string, () => unknown]>([
  ['writing_scenarios_v1', loadScenarios],
  ['profile', loadProfile],
  ['roles', () => toneLabelsForRole('sales')],
  ['ask_state', loadAskState],
  ['custom_tones', loadCustomTones],
  ['history', loadHistory],
  ['memory_facts', () => [loadFacts(), relevantFacts('пятница')]],
  ['style_stats', effectiveTraits],
  ['style_import_stats', effectiveTraits],
  ['style_quiz', effectiveTraits],
  ['style_manual', effectiveTraits],
  ['style_samples', loadStyleSamples],
  ['style_corrected_samples', correctedSamples],
  ['telegram_import', () => stylePayload(null, 5)],
  ['voice_samples', loadVoiceSamples],
  ['dictionary', loadDictionary],
])('%s holding broken JSON reads as missing', (key, read) => {
  const missing = read();
  for (const broken of ['{"unterminated', 'undefined', '']) {
    storage.setItem(key, broken);
    expect(read()).toEqual(missing);
  }
});

it('reads back what the stores wrote', () => {
  const profile = { role: 'sales', name: 'Иван', about: 'О себе', style: 'Коротко', avoid: 'Канцелярит', theme: 'dark' };
  saveProfile(profile);
  expect(loadProfile()).toEqual(profile);
  const scenario = saveScenario({ id: 'a', kind: 'support', name: 'Поддержка', voice: 'formal', instructions: 'На вы' });
  expect([loadScenarios(), activeScenario()]).toEqual([[scenario], scenario]);
  saveCustomTones([{ name: 'Тон', prompt: 'Как' }]);
  expect(loadCustomTones()).toEqual([{ name: 'Тон', prompt: 'Как' }]);
  saveStyleSamples([' раз ', '', 'два']);
  expect(loadStyleSamples()).toEqual(['раз', 'два']);
  const entries = [{ from: 'колега', to: 'коллега', source: 'manual' as const, count: 2, at: 5 }, { to: 'Иван', source: 'learned' as const, count: 1, at: 6 }];
  saveDictionary(entries);
  expect(loadDictionary()).toEqual(entries);
});
