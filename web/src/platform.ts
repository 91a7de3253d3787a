// Which desktop the pages run on, from the web view's user agent. Shortcuts and their labels use
// the Windows forms (Ctrl, Alt) everywhere except macOS: the program's own shortcuts on Linux are
// the Windows ones. The value is also the "platform" of analytics events.

export type Platform = 'windows' | 'macos' | 'linux';

export function detectPlatform(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent ?? ''): Platform {
  if (/windows/i.test(userAgent)) return 'windows';
  if (userAgent.includes('Macintosh') || userAgent.includes('Mac OS X')) return 'macos';
  return 'linux';
}

/** True only on macOS: every other platform shows the Windows forms of texts and labels. */
export function usesMacForms(platform: Platform = detectPlatform()): boolean {
  return platform === 'macos';
}

/**
 * Picks the wording of a text that names the desktop: the Windows wording on Windows (and on macOS,
 * which has no wording of its own yet), the Linux one elsewhere, so no page names a system it is not on.
 */
export function desktopWording(texts: { windows: string; linux: string }, platform: Platform = detectPlatform()): string {
  return platform === 'linux' ? texts.linux : texts.windows;
}

/** Puts the platform on the document element as data-platform, for styles and tests. */
export function markPlatform(root: HTMLElement = document.documentElement): Platform {
  const platform = detectPlatform();
  root.dataset.platform = platform;
  return platform;
}
