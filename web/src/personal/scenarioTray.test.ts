import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../bridge';
import { useMemoryStorage } from '../service/test-support';
import { startScenarioTray } from './scenarioTray';
import { activeScenario, newScenario, saveScenario, setActiveScenario } from './scenarios';

describe('the main window and the tray scenario section', () => {
  let sent: Array<[string, Record<string, unknown>]>;
  let stop: () => void;
  beforeEach(() => {
    useMemoryStorage();
    sent = [];
    setTransport({ invoke: async (name, args) => void sent.push([name, args as Record<string, unknown>]) });
  });
  afterEach(() => {
    stop?.();
    setTransport(null);
  });
  const last = (name: string) => sent.filter(([n]) => n === name).at(-1)?.[1];
  const deliver = (event: string, payload: unknown) => window.__vuvo_receive?.(event, payload);

  it('activates what the tray reports and sends the menu back with the new mark', () => {
    const colleagues = saveScenario({ ...newScenario('colleagues'), name: 'Коллеги' }, false);
    stop = startScenarioTray();
    expect(last('set_scenario_menu')).toMatchObject({ active: '' });
    deliver('select-scenario', colleagues.id);
    expect(activeScenario()?.id).toBe(colleagues.id);
    expect(last('set_scenario_menu')).toMatchObject({ active: colleagues.id });
    deliver('select-scenario', 'preset:clients'); // a preset creates a scenario of its kind
    expect(activeScenario()?.kind).toBe('clients');
    deliver('select-scenario', 42); // not an id: ignored
    deliver('select-scenario', '');
    expect(activeScenario()).toBeNull();
    expect(last('set_scenario_menu')).toMatchObject({ active: '' });
  });

  it('moves to the next scenario on the shortcut and names it in the tray title', () => {
    const work = saveScenario({ ...newScenario('colleagues'), name: 'Работа' }, false);
    setActiveScenario('');
    stop = startScenarioTray();
    deliver('cycle-scenario', null);
    expect(activeScenario()?.id).toBe(work.id);
    expect(last('flash_tray_title')).toEqual({ text: 'Работа' });
    expect(last('set_scenario_menu')).toMatchObject({ active: work.id });
    deliver('cycle-scenario', null);
    expect(last('flash_tray_title')).toEqual({ text: 'Общий профиль' });
  });
});
