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
  // Menu sends go one at a time, so a later one leaves after the earlier one's answer.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const deliver = async (event: string, payload: unknown) => {
    window.__vuvo_receive?.(event, payload);
    await settle();
  };

  it('activates what the tray reports and sends the menu back with the new mark', async () => {
    const colleagues = saveScenario({ ...newScenario('colleagues'), name: 'Коллеги' }, false);
    stop = startScenarioTray();
    await settle();
    expect(last('set_scenario_menu')).toMatchObject({ active: '' });
    await deliver('select-scenario', colleagues.id);
    expect(activeScenario()?.id).toBe(colleagues.id);
    expect(last('set_scenario_menu')).toMatchObject({ active: colleagues.id });
    await deliver('select-scenario', 'preset:clients'); // a preset creates a scenario of its kind
    expect(activeScenario()?.kind).toBe('clients');
    await deliver('select-scenario', 42); // not an id: ignored
    await deliver('select-scenario', '');
    expect(activeScenario()).toBeNull();
    expect(last('set_scenario_menu')).toMatchObject({ active: '' });
  });

  it('moves to the next scenario on the shortcut and names it in the tray title', async () => {
    const work = saveScenario({ ...newScenario('colleagues'), name: 'Работа' }, false);
    setActiveScenario('');
    stop = startScenarioTray();
    await settle();
    await deliver('cycle-scenario', null);
    expect(activeScenario()?.id).toBe(work.id);
    expect(last('flash_tray_title')).toEqual({ text: 'Работа' });
    expect(last('set_scenario_menu')).toMatchObject({ active: work.id });
    await deliver('cycle-scenario', null);
    expect(last('flash_tray_title')).toEqual({ text: 'Общий профиль' });
  });
});
