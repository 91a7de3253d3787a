// Page events by which the personalisation stores tell the rest of this page about a change;
// other windows learn of it through the browser's storage event.

export function firePageEvent(name: string, detail?: unknown): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }));
}

/** A finite number, else the fallback: stored values may be anything. */
export function finiteOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/** The stored text parsed as a finite number, else the fallback. */
export function numberFromText(text: string | null, fallback: number): number {
  if (text === null || text.trim() === '') return fallback;
  const value = Number(text);
  return Number.isFinite(value) ? value : fallback;
}
