// Pop-up of reply variants ("main"); placeholder until the pop-up is built. The main window's page
// also keeps the tray's scenario section in step with the stored scenarios.
import { useEffect } from 'react';
import '../../styles.css';
import { startScenarioTray } from '../../personal/scenarioTray';
import { exposeServiceForTests } from '../../service/test-hook';

exposeServiceForTests();

export default function Popup() {
  useEffect(() => startScenarioTray(), []);
  return <main data-page="popup" />;
}
