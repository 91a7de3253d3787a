// Entry script of every window: renders the page that belongs to the window's label. The bridge
// comes first so that its event receiver exists before anything else runs.
import { windowLabel } from './bridge';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { markPlatform } from './platform';
import { Router } from './router';

markPlatform();

// The main window's page forwards the native update metrics to the analytics queue and answers
// the inline runtime.
if (windowLabel() === 'main') {
  import('./pages/updates/telemetry').then((m) => m.startUpdateTelemetry()).catch(() => undefined);
  import('./inline/bridge').then((m) => m.startInline()).catch((error) => console.error('inline start failed', error));
}

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <Router label={windowLabel()} />
    </StrictMode>,
  );
}
