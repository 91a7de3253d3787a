// The main window's side of the tray's scenario section: keeps the tray's list current, makes a
// scenario chosen in the tray active, and on Ctrl+Alt+S moves to the next one and names it in
// the tray icon's title.

import { listen } from '../bridge';
import { invokeCommand } from '../commands';
import { track } from '../service/analytics';
import { cycleScenario, followScenarioMenu, selectScenarioFromMenu, sendScenarioMenu } from './scenarios';

/** Starts following the tray; answers the function that stops it. */
export function startScenarioTray(): () => void {
  const stopFollowing = followScenarioMenu();
  const stopSelect = listen<unknown>('select-scenario', (id) => {
    if (typeof id !== 'string') return;
    selectScenarioFromMenu(id);
    void sendScenarioMenu();
  });
  const stopCycle = listen('cycle-scenario', () => {
    const name = cycleScenario();
    void sendScenarioMenu();
    if (name !== '') {
      invokeCommand('flash_tray_title', { text: name }).catch((error) => console.error('flash_tray_title failed', error));
    }
    track('scenario_cycled', {});
  });
  return () => {
    stopFollowing();
    stopSelect();
    stopCycle();
  };
}
