import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import { useMemoryStorage, type MemoryStorage } from '../service/test-support';
import {
  activeScenario, cycleScenario, deleteScenario, followScenarioMenu, loadScenarios, newScenario, profileWithScenario,
  saveScenario, scenarioMenu, scenarioNameTaken, scenarioStyle, selectScenarioFromMenu, sendScenarioMenu, setActiveScenario,
  traitsForScenario, uniqueScenarioName, type ScenarioKindId, type WritingScenario,
} from './scenarios';

let storage: MemoryStorage;
beforeEach(() => {
  storage = useMemoryStorage();
});
afterEach(() => {
  vi.unstubAllGlobals();
  setTransport(null);
});

const scenario = (over: Partial<WritingScenario>): WritingScenario => ({
  id: 'id-' + (over.name ?? 'x'), kind: 'colleagues', name: 'x', voice: 'casual', instructions: '', ...over,
});
const store = (list: unknown) => storage.setItem('writing_scenarios_v1', JSON.stringify(list));

describe('stored scenarios', () => {
  it('reads older values through their mappings and skips invalid elements', () => {
    store([
      scenario({ id: 'a', name: 'В личной переписке', voice: 'warm' as never }),
      scenario({ id: 'b', name: 'С заказчиками', voice: 'brief' as never, kind: 'projects' }),
      scenario({ id: 'c', name: '   ' }),
      scenario({ id: 'd', name: 'x'.repeat(41) }),
      scenario({ id: 'e', kind: 'unknown' as never }),
      scenario({ id: 'f', voice: 'loud' as never }),
      scenario({ id: 'g', instructions: 'и'.repeat(121) }),
      { id: 'h', kind: 'custom', name: 'Без инструкций', voice: 'formal' },
      'not an object',
    ]);
    expect(loadScenarios().map((s) => [s.id, s.name, s.voice])).toEqual([
      ['a', 'С друзьями', 'casual'],
      ['b', 'С заказчиком', 'casual'],
    ]);
  });

  it('reads broken JSON as no scenarios and the general profile', () => {
    store([scenario({ id: 'a' })]);
    storage.setItem('active_writing_scenario', 'a');
    storage.setItem('writing_scenarios_v1', '[{"id":');
    expect(loadScenarios()).toEqual([]);
    expect(activeScenario()).toBeNull();
  });

  it('activates only known ids; an empty id selects the general profile', () => {
    store([scenario({ id: 'a' })]);
    const events = vi.fn();
    window.addEventListener('scenarios-changed', events);
    setActiveScenario('a');
    setActiveScenario('missing');
    expect(activeScenario()?.id).toBe('a');
    setActiveScenario('');
    expect(activeScenario()).toBeNull();
    expect(events).toHaveBeenCalledTimes(2);
    window.removeEventListener('scenarios-changed', events);
  });

  it('saves with trimmed, cut fields, refuses an empty name and clears the active id on delete', () => {
    expect(() => saveScenario(scenario({ name: '  ' }))).toThrow('Укажите название сценария');
    const saved = saveScenario(scenario({ id: 'a', name: '  ' + 'Н'.repeat(50), instructions: ' ' + 'и'.repeat(130) }));
    expect([saved.name.length, saved.instructions.length]).toEqual([40, 120]);
    saveScenario({ ...saved, voice: 'formal' }, false); // replaces, keeps it active
    expect(loadScenarios()).toHaveLength(1);
    expect(activeScenario()?.voice).toBe('formal');
    deleteScenario('a');
    expect(storage.getItem('active_writing_scenario')).toBe('');
  });

  it('compares names trimmed and in any case, and numbers a taken name', () => {
    store([scenario({ id: 'a', name: 'С заказчиком' }), scenario({ id: 'b', name: 'С заказчиком 2' })]);
    expect(scenarioNameTaken(' с ЗАКАЗЧИКОМ ', 'other')).toBe(true);
    expect(scenarioNameTaken('С заказчиком', 'a')).toBe(false);
    expect(uniqueScenarioName('С заказчиком')).toBe('С заказчиком 3');
    expect(uniqueScenarioName('Новый')).toBe('Новый');
    store([scenario({ name: 'Д'.repeat(40) })]);
    expect(uniqueScenarioName('Д'.repeat(45))).toBe('Д'.repeat(38) + ' 2');
  });
});

describe('what a scenario changes in a request', () => {
  it.each<[string, Partial<WritingScenario>, string]>([
    ['friends are addressed "на ты"', { kind: 'personal', voice: 'casual' }, 'Неформально, на ты: просто, с заглавной, без точки в конце.'],
    ['clients "на вы"', { kind: 'clients', voice: 'formal' }, 'Формально, на вы: заглавные, все знаки препинания, без сленга.'],
    ['the instructions name the address', { kind: 'clients', voice: 'very_casual', instructions: 'Всегда на «вы»' }, 'Очень неформально: со строчной, без точки в конце, разговорно. Всегда на «вы»'],
    ['in capitals and straight quotes', { kind: 'personal', instructions: 'НА "Ты"' }, 'Неформально: просто, с заглавной, без точки в конце. НА "Ты"'],
    ['not inside a longer word', { kind: 'support', instructions: 'Она выглядит на тысячу' }, 'Неформально, на вы: просто, с заглавной, без точки в конце. Она выглядит на тысячу'],
    ['not a word that only begins with вы', { kind: 'colleagues', instructions: 'на выставке' }, 'Неформально, на ты: просто, с заглавной, без точки в конце. на выставке'],
  ])('style line: %s', (_case, over, expected) => {
    expect(scenarioStyle(scenario(over))).toBe(expected);
  });

  it('gives the profile the kind\'s role, a correspondence line and the style; none leaves it as it was', () => {
    const profile = { role: 'sales', name: 'Иван', about: 'Дизайнер', style: 'мой стиль', avoid: '' };
    const s = scenario({ kind: 'projects', name: 'С заказчиком' });
    expect(profileWithScenario(profile, s)).toEqual({
      role: 'freelance', name: 'Иван', about: 'Переписка: С заказчиком. Дизайнер', style: scenarioStyle(s), avoid: '',
    });
    expect(profileWithScenario({ ...profile, about: '' }, s).about).toBe('Переписка: С заказчиком.');
    expect(profileWithScenario({ ...profile, about: 'о'.repeat(400) }, s).about).toHaveLength(300);
    expect(profileWithScenario(profile, null)).toBe(profile);
    expect(traitsForScenario({ address: 'ty', lowercase: true, end_period: false, emoji: 'none' }, s)).toEqual({ emoji: 'none' });
  });
});

describe('the tray menu', () => {
  it('lists the general profile, the scenarios by kind and presets of missing kinds', () => {
    store([
      scenario({ id: 's1', kind: 'sales', name: 'Продажи' }),
      scenario({ id: 'c1', kind: 'custom', name: 'Своё' }),
      scenario({ id: 'p1', kind: 'personal', name: 'Друзья' }),
      scenario({ id: 'p2', kind: 'personal', name: 'Семья' }),
    ]);
    storage.setItem('active_writing_scenario', 'p2');
    expect(scenarioMenu()).toEqual({
      items: [
        { id: '', name: 'Общий профиль' },
        { id: 'p1', name: 'Друзья' },
        { id: 'p2', name: 'Семья' },
        { id: 's1', name: 'Продажи' },
        { id: 'c1', name: 'Своё' },
        { id: 'preset:colleagues', name: 'С коллегами' },
        { id: 'preset:projects', name: 'С заказчиком' },
        { id: 'preset:support', name: 'Поддержка клиентов' },
      ],
      active: 'p2',
    });
  });

  it.each<[string, ScenarioKindId[], string[]]>([
    ['no scenarios: every preset in the menu order', [],
      ['preset:colleagues', 'preset:personal', 'preset:projects', 'preset:support', 'preset:sales']],
    ['every kind, stored backwards: the five in the menu order, then the others as stored',
      ['custom', 'sales', 'support', 'projects', 'personal', 'clients', 'colleagues'],
      ['colleagues', 'personal', 'projects', 'support', 'sales', 'custom', 'clients']],
  ])('orders the tray by kind: %s', (_name, kinds, ids) => {
    store(kinds.map((kind, i) => scenario({ id: kind, kind, name: `Сценарий ${i}` })));
    expect(scenarioMenu().items.map((item) => item.id)).toEqual(['', ...ids]);
  });

  it('makes a preset choice a scenario of that kind, once', () => {
    store([scenario({ id: 'x', kind: 'custom', name: 'С коллегами' })]);
    selectScenarioFromMenu('preset:colleagues');
    const created = activeScenario();
    expect(created).toMatchObject({ kind: 'colleagues', name: 'С коллегами 2', voice: 'casual' });
    setActiveScenario('');
    selectScenarioFromMenu('preset:colleagues');
    expect(activeScenario()?.id).toBe(created?.id);
    expect(loadScenarios()).toHaveLength(2);
    selectScenarioFromMenu('');
    expect(activeScenario()).toBeNull();
  });

  it('cycles through the general profile and the scenarios and wraps around', () => {
    store([scenario({ id: 'b', kind: 'sales', name: 'Б' }), scenario({ id: 'a', kind: 'colleagues', name: 'А' })]);
    expect([cycleScenario(), cycleScenario(), cycleScenario()]).toEqual(['А', 'Б', 'Общий профиль']);
    expect(activeScenario()).toBeNull();
  });

  it('sends the menu to the tray at once and after every change, here or in another window', async () => {
    const sent: Array<[string, { active: string }]> = [];
    setTransport({ invoke: async (name, args) => void sent.push([name, args as { active: string }]) });
    const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
    const stop = followScenarioMenu();
    await flush();
    const s = saveScenario(newScenario('support'));
    await flush();
    expect(sent.at(-1)).toEqual(['set_scenario_menu', expect.objectContaining({ active: s.id })]);
    storage.setItem('active_writing_scenario', '');
    window.dispatchEvent(new StorageEvent('storage', { key: 'active_writing_scenario' }));
    await flush();
    expect(sent.at(-1)?.[1].active).toBe('');
    const count = sent.length;
    window.dispatchEvent(new StorageEvent('storage', { key: 'memory_facts' }));
    stop();
    setActiveScenario(s.id);
    await flush();
    expect(sent).toHaveLength(count);
  });

  it('sends one menu at a time and ends on the latest one, whatever order the answers come in', async () => {
    const calls: Array<{ active: string; answer: () => void }> = [];
    setTransport({
      invoke: (_name, args) => new Promise<null>((resolve) => calls.push({ active: (args as { active: string }).active, answer: () => resolve(null) })),
    });
    const a = saveScenario(newScenario('support'), false);
    const b = saveScenario(newScenario('sales'), false);
    const first = sendScenarioMenu();
    setActiveScenario(a.id);
    void sendScenarioMenu();
    setActiveScenario(b.id);
    void sendScenarioMenu();
    expect(calls).toHaveLength(1); // the others wait for the first answer
    calls[0].answer();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(calls.map((c) => c.active)).toEqual([calls[0].active, b.id]);
    calls[1].answer();
    await first;
    setTransport(null);
  });
});
