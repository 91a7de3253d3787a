// Entry script of every window: renders the page that belongs to the window's label and starts
// that window's background work. The bridge comes first so that its event receiver exists before
// anything else runs.
import { windowLabel } from './bridge';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { markPlatform } from './platform';
import { Router, startBackground } from './router';

markPlatform();

const label = windowLabel();
startBackground(label);

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <Router label={label} />
    </StrictMode>,
  );
}
