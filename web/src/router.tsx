// Picks the page of the window the document runs in, by window label, and loads only that
// page's module: every window loads the same index.html.
import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';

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

export function Router({ label }: { label: string }) {
  const Page = pageFor(label);
  if (!Page) return null;
  return (
    <Suspense fallback={null}>
      <Page label={label} />
    </Suspense>
  );
}
