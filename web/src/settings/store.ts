// The small store every settings block keeps its state in: the view reads it with
// `useSyncExternalStore` and forwards the user's actions; the store holds no DOM. `start` and
// `stop` bracket the time a view shows it, and may come in pairs more than once (a strict-mode
// mount runs them twice), so a store answers nothing that arrives for an earlier start.

export class Store<S> {
  private readonly subscribers = new Set<() => void>();
  private starts = 0;
  private running = false;

  constructor(protected state: S) {}

  subscribe = (callback: () => void): (() => void) => {
    this.subscribers.add(callback);
    return () => this.subscribers.delete(callback);
  };

  getState = (): S => this.state;

  start(): void {
    this.starts++;
    this.running = true;
    this.started();
  }

  stop(): void {
    this.running = false;
    this.starts++;
    for (const off of this.cleanups.splice(0)) off();
  }

  /** What `start` does: read the first state, listen for changes (through `onStop`). */
  protected started(): void {}

  private readonly cleanups: Array<() => void> = [];

  /** Runs `off` when the store stops. */
  protected onStop(off: () => void): void {
    this.cleanups.push(off);
  }

  /** A guard for an answer that comes later: false once the store stopped or started again. */
  protected current(): () => boolean {
    const at = this.starts;
    return () => this.running && at === this.starts;
  }

  protected set(patch: Partial<S>): void {
    this.state = { ...this.state, ...patch };
    for (const callback of [...this.subscribers]) callback();
  }
}

/** Timers a store runs, replaced by fake ones in tests. */
export interface Timers {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const realTimers: Timers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** The system clipboard, replaced by a fake one in tests. */
export interface Clipboard {
  writeText(text: string): Promise<void>;
}

export const systemClipboard: Clipboard = { writeText: (text) => navigator.clipboard.writeText(text) };
