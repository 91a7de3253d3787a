import { afterEach, expect, it, vi } from 'vitest';
import { detectPlatform, markPlatform, usesMacForms } from './platform';

const WEBKITGTK = 'Mozilla/5.0 (X11; Ubuntu; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15';

afterEach(() => vi.unstubAllGlobals());

it.each([
  ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0', 'windows', false],
  ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'macos', true],
  // WebKitGTK names Safari and AppleWebKit as every WebKit does: it is still not macOS.
  [WEBKITGTK, 'linux', false],
  ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/120.0 Safari/537.36', 'linux', false],
  ['', 'linux', false],
])('%s is %s', (agent, platform, mac) => {
  expect(detectPlatform(agent)).toBe(platform);
  expect(usesMacForms(detectPlatform(agent))).toBe(mac);
});

it('marks the document element with the platform of the web view', () => {
  vi.stubGlobal('navigator', { ...navigator, userAgent: WEBKITGTK });
  expect(markPlatform()).toBe('linux');
  expect(document.documentElement.dataset.platform).toBe('linux');
});
