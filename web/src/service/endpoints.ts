// Built-in service addresses, one per route. They are build settings: the native build passes its
// VUVO_SERVICE_URL and VUVO_MIRROR_URL as VITE_SERVICE_URL and VITE_SERVICE_MIRROR_URL (local builds
// point both at loopback stand-ins). A bundle built with only the first uses it for both routes, so
// that nothing of a local build reaches the real service.

const RELEASE_API = 'https://api.vantorelie.ru';
const RELEASE_MIRROR = 'https://ru-api.vantorelie.ru';

/** Trimmed, without trailing "/": paths are appended with their own leading "/". */
export function withoutTrailingSlash(url: string): string {
  return url.trim().replace(/\/+$/, '');
}

const configuredMain = withoutTrailingSlash(String(import.meta.env.VITE_SERVICE_URL ?? ''));
const configuredMirror = withoutTrailingSlash(String(import.meta.env.VITE_SERVICE_MIRROR_URL ?? ''));

/** The service host (route "main"). */
export const DEFAULT_API = configuredMain || RELEASE_API;

/** The regional mirror host (route "ru"). */
export const MIRROR_API = configuredMirror || (configuredMain ? configuredMain : RELEASE_MIRROR);

/** The service's own domain and the hosting domain of the download mirror, for "api_unreachable". */
export const OWN_DOMAIN = 'vantorelie.ru';
export const ALT_HOSTING_DOMAIN = 'vercel.app';
