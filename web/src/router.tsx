// Picks the page of the window the document runs in, by window label, and the background work
// that window carries: every window loads the same index.html.
import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import { startAnalytics } from './service/analytics';

export interface PageProps {
  label: string;
}

type PageModule = { default: ComponentType<PageProps> };

const pages: Record<string, () => Promise<PageModule>> = {
  main: () => import('./pages/popup/Popup'),
  setup: () => import('./pages/setup/Setup'),
  'selection-hint': () => import('./pages/selection-hint/SelectionHint'),
  updates: () => import('./pages/updates/UpdateWindow'),
  'inline-ghost': () => import('./pages/inline/InlineSurface'),
  'inline-debug': () => import('./pages/inline/InlineSurface'),
};

const loaded = new Map<string, LazyExoticComponent<ComponentType<PageProps>>>();

/** The lazily loaded page of a window label; null for a label the program does not know. */
export function pageFor(label: string): LazyExoticComponent<ComponentType<PageProps>> | null {
  if (!Object.hasOwn(pages, label)) return null;
  let page = loaded.get(label);
  if (!page) {
    page = lazy(pages[label]);
    loaded.set(label, page);
  }
  return page;
}

export type BackgroundTask =
  | 'analytics'
  | 'update-telemetry'
  | 'route-probe'
  | 'inline-bridge'
  | 'file-drop-guard'
  | 'login-listener';

/**
 * What a window runs besides its page. Every page uploads the analytics events of all windows, so
 * that events leave even while the main window's work has not started. The inline surfaces
 * otherwise only draw; the main window's page talks to the service for everyone and answers the
 * inline runtime; the settings window completes sign-ins and must not open files dropped outside
 * a drop zone.
 */
export function backgroundFor(label: string): BackgroundTask[] {
  return ['analytics', ...ownBackground(label)];
}

function ownBackground(label: string): BackgroundTask[] {
  if (label === 'inline-ghost' || label === 'inline-debug') return [];
  if (label === 'setup') return ['login-listener', 'file-drop-guard'];
  if (label === 'selection-hint' || label === 'updates') return [];
  return ['update-telemetry', 'route-probe', 'inline-bridge'];
}

function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

const starters: Record<BackgroundTask, () => void> = {
  // Loaded with the router itself, so that a page whose other scripts fail still uploads.
  analytics: () => startAnalytics(),
  'update-telemetry': () => {
    import('./pages/updates/telemetry').then((m) => m.startUpdateTelemetry()).catch(() => undefined);
  },
  'route-probe': () => {
    import('./service/routes').then((m) => m.startRouteProbe()).catch(() => undefined);
  },
  'inline-bridge': () => {
    import('./inline/bridge').then((m) => m.startInline()).catch((error) => console.error('inline start failed', error));
  },
  'login-listener': () => {
    import('./settings/login').then((m) => m.listenForLogin()).catch(() => undefined);
  },
  'file-drop-guard': () => {
    const guard = (event: DragEvent) => {
      if (carriesFiles(event)) event.preventDefault();
    };
    window.addEventListener('dragover', guard);
    window.addEventListener('drop', guard);
  },
};

/** Starts the background work of `label`; each task runs on its own and a failing one stops nothing. */
export function startBackground(label: string): void {
  for (const task of backgroundFor(label)) {
    try {
      starters[task]();
    } catch (error) {
      console.error(`${task} did not start`, error);
    }
  }
}

export function Router({ label }: { label: string }) {
  const Page = pageFor(label);
  if (!Page) return null;
  return (
    <Suspense fallback={null}>
      <Page label={label} />
    </Suspense>
  );
}
