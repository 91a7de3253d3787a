// The program's version, taken at build time from the repository's VERSION file.
declare const __APP_VERSION__: string;

export const APP_VERSION: string = __APP_VERSION__;
