import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import { forbidNetwork, jsonResponse, useMemoryStorage, type MemoryStorage } from '../service/test-support';
import { addHistory, deleteHistoryEntry, loadHistory, markPicked, setHistoryOn, type HistoryEntry } from './history';
import {
  addCustomTone, answerMode, autoPasteOn, cloudOcrOn, countUse, customToneIdeas, fetchRoles, loadCustomTones, loadProfile,
  markAsked, setCloudOcr, shouldAskAboutMe, toneLabelsForRole, variantCount,
} from './profile';

let storage: MemoryStorage;
beforeEach(() => {
  storage = useMemoryStorage();
  forbidNetwork();
});
afterEach(() => {
  vi.unstubAllGlobals();
  setTransport(null);
});

describe('profile and roles', () => {
  it('fills missing profile fields with defaults and keeps the ones it does not know', () => {
    storage.setItem('profile', JSON.stringify({ name: 'Иван', about: 42, extra: { a: 1 } }));
    expect(loadProfile()).toEqual({ role: 'personal', name: 'Иван', about: '', style: '', avoid: '', extra: { a: 1 } });
    storage.setItem('profile', 'not json');
    expect(loadProfile().role).toBe('personal');
  });

  it('takes tone names from the stored roles, else the built-in ones', () => {
    storage.setItem('roles', '[]');
    expect(toneLabelsForRole('freelance').confident).toBe('Твёрдо');
    storage.setItem('roles', JSON.stringify([{ id: 'x', tone_labels: { calm: 'Тихо', work: 7 } }]));
    expect(toneLabelsForRole('x')).toEqual({ calm: 'Тихо' });
    expect(toneLabelsForRole('unknown')).toEqual({ calm: 'Тихо' }); // the first role
    storage.removeItem('roles');
    storage.setItem('writing_scenarios_v1', JSON.stringify([{ id: 's', kind: 'clients', name: 'К', voice: 'casual', instructions: '' }]));
    storage.setItem('active_writing_scenario', 's');
    expect(toneLabelsForRole().calm).toBe('Снять возражение'); // the active scenario's role: sales
  });

  it('keeps the fetched roles and falls back to them when the service fails', async () => {
    const roles = [{ id: 'r', title: 'Роль', tone_labels: { calm: 'Мирно' } }];
    vi.stubGlobal('fetch', async () => jsonResponse(200, { roles }));
    expect(await fetchRoles()).toEqual(roles);
    vi.stubGlobal('fetch', async () => jsonResponse(500, {}));
    expect(await fetchRoles()).toEqual(roles);
    storage.removeItem('roles');
    expect((await fetchRoles()).map((r) => r.id)).toEqual(['sales', 'recruiting', 'freelance', 'personal', 'support']);
  });

  it('asks about the user after five uses, every 72 hours, and never after two refusals', () => {
    for (let i = 0; i < 4; i++) countUse();
    expect(shouldAskAboutMe()).toBe(false);
    countUse();
    expect(shouldAskAboutMe()).toBe(true);
    markAsked(true);
    expect(shouldAskAboutMe()).toBe(false);
    expect(shouldAskAboutMe(Date.now() + 259_200_001)).toBe(true);
    markAsked(true);
    expect(shouldAskAboutMe(Date.now() + 10 * 259_200_001)).toBe(false);
    storage.setItem('ask_state', JSON.stringify({ uses: 9 }));
    storage.setItem('profile', JSON.stringify({ about: 'Дизайнер' }));
    expect(shouldAskAboutMe()).toBe(false);
  });
});

describe('custom tones and switches', () => {
  it('drops incomplete tones, refuses a clashing name and offers only free ideas', () => {
    storage.setItem('custom_tones', JSON.stringify([{ name: 'Официально', prompt: 'p' }, { name: 'Без текста', prompt: ' ' }, 'x']));
    expect(loadCustomTones()).toEqual([{ name: 'Официально', prompt: 'p' }]);
    expect(() => addCustomTone('  официально ', 'другой')).toThrow('Тон «официально» уже есть. Выберите другое название.');
    expect(addCustomTone('Т'.repeat(25), 'p')).toBe(false);
    expect(addCustomTone(' Мой ', ' Коротко ')).toBe(true);
    expect(loadCustomTones()[1]).toEqual({ name: 'Мой', prompt: 'Коротко' });
    expect(customToneIdeas().map((t) => t.name)).toEqual(['Мягко отказать', 'С благодарностью', 'Для анкет']);
  });

  it.each([
    [null, 'auto', 3],
    ['one', 'two', 2],
    ['two', 'two', 2],
    ['three', 'three', 3],
    ['garbage', 'auto', 3],
  ])('answer mode %s reads as %s and asks for %i variants', (stored, mode, count) => {
    if (stored !== null) storage.setItem('answer_mode', stored);
    expect(answerMode()).toBe(mode);
    expect(variantCount()).toBe(count);
  });

  it('asks for two variants in the automatic mode once the style is ready', () => {
    storage.setItem('style_stats', JSON.stringify({ n: 30, short: 30, lower: 30, period: 0 }));
    expect(variantCount()).toBe(2);
    storage.setItem('style_stats', JSON.stringify({ n: 29, short: 29, lower: 29, period: 0 }));
    expect(variantCount()).toBe(3);
  });

  it('reads the switches with their defaults and tells the native side about cloud recognition', async () => {
    expect([autoPasteOn(), cloudOcrOn()]).toEqual([true, false]);
    storage.setItem('auto_paste', 'no');
    storage.setItem('cloud_ocr', 'yes');
    expect([autoPasteOn(), cloudOcrOn()]).toEqual([true, false]);
    const sent: unknown[] = [];
    setTransport({
      invoke: async (name, args) => {
        sent.push([name, args]);
        throw 'refused';
      },
    });
    await setCloudOcr(true); // a refusal is not the caller's problem
    expect(storage.getItem('cloud_ocr')).toBe('1');
    expect(sent).toEqual([['set_cloud_ocr', { on: true }]]);
  });
});

describe('reply history', () => {
  const entry = (context: string): Omit<HistoryEntry, 'id' | 'at'> => ({
    app: 'Telegram', mode: 'reply', context, tone: 'Уверенно', variants: ['a', 'b'],
  });

  it('keeps the newest 300 entries and records nothing when off or without variants', () => {
    storage.setItem('history', JSON.stringify(Array.from({ length: 300 }, (_, i) => ({ id: 'old' + i, variants: ['v'] }))));
    const id = addHistory(entry('new'));
    const list = loadHistory();
    expect(list).toHaveLength(300);
    expect(list[0]).toMatchObject({ id, context: 'new' });
    expect(list[299].id).toBe('old298');
    expect(addHistory({ ...entry('x'), variants: [] })).toBeNull();
    setHistoryOn(false);
    expect(addHistory(entry('x'))).toBeNull();
  });

  it('marks the picked variant and deletes one entry', () => {
    const first = addHistory(entry('one'))!;
    const second = addHistory(entry('two'))!;
    markPicked(first, 3, 'своё');
    markPicked(null, 0, 'ignored');
    deleteHistoryEntry(second);
    expect(loadHistory()).toEqual([expect.objectContaining({ id: first, picked: 3, pickedText: 'своё' })]);
  });

  it('falls back to 150 entries when storage is full, and loses nothing when even that is refused', () => {
    const old = Array.from({ length: 299 }, (_, i) => ({ id: 'old' + i, context: 'x'.repeat(50), variants: ['v'] }));
    storage.setItem('history', JSON.stringify(old));
    const quota = JSON.stringify(old.slice(0, 200)).length;
    const setItem = storage.setItem.bind(storage);
    storage.setItem = (key, value) => {
      if (value.length > quota) throw new DOMException('full', 'QuotaExceededError');
      setItem(key, value);
    };
    addHistory(entry('new'));
    expect(loadHistory()).toHaveLength(150);
    expect(loadHistory()[0].context).toBe('new');

    const before = storage.getItem('history');
    storage.refuseWrites = true;
    addHistory(entry('lost'));
    expect(storage.getItem('history')).toBe(before);
  });
});
