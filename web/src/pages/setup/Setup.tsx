// Settings and onboarding ("setup"); placeholder until the settings window is built. Its title
// bar is a drag region.
import { titleBarMouseDown } from '../../bridge';

export default function Setup() {
  return (
    <main data-page="setup">
      <header data-title-bar onMouseDown={titleBarMouseDown}>
        Vuvodidizo
      </header>
    </main>
  );
}
