// Update window ("updates"); placeholder until the update window is built. Its title bar is a
// drag region.
import { titleBarMouseDown } from '../../bridge';
import { APP_VERSION } from '../../version';

export default function UpdateWindow() {
  return (
    <main data-page="updates">
      <header data-title-bar onMouseDown={titleBarMouseDown}>
        Vuvodidizo {APP_VERSION}
      </header>
    </main>
  );
}
