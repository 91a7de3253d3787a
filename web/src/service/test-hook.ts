// A browser test of the built pages reaches the service client through the page bundle itself,
// not through a copy built on the side. The test's start-up script sets
// window.__VUVO_EXPOSE_SERVICE__ before the page loads; the main window's page then publishes the
// client's calls as window.__vuvoService. Without the flag nothing is published.

import { getToken } from './token';
import { suggest } from './suggest';

const exposed = { getToken, suggest };

declare global {
  interface Window {
    __VUVO_EXPOSE_SERVICE__?: boolean;
    __vuvoService?: typeof exposed;
  }
}

export function exposeServiceForTests(): void {
  if (typeof window !== 'undefined' && window.__VUVO_EXPOSE_SERVICE__ === true) window.__vuvoService = exposed;
}
