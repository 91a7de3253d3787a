// The page's only way to the native core: named commands (`invoke`), named events (`listen`)
// and the shell's own window operations.
//
// ── Contract with the native side (the GTK shell and the browser test host alike) ─────────────
//
// Before any page script runs, the host injects a script (GTK: a WebKit user script at document
// start, main frame; browser test host: an init script) that defines
//     window.__VUVO_LABEL__      the window's label, a string ("main", "setup", …)
//     window.__VUVO_TRANSPORT__  { invoke(name, args) → Promise }: resolves with the JSON answer,
//                                rejects with the error text (a string)
//     window.__VUVO_COMPOSITED__ whether a compositing manager draws the screen, so that the
//                                page's see-through parts show what lies under the window
//                                (GTK only; absent means yes)
// GTK: invoke posts {"name", "args"} to the script message handler "vuvo" (with reply) and turns
// the reply {"ok": answer} / {"err": text} into resolve / reject. The test host does the same over
// HTTP. Either way the native side takes the caller's window from the channel the call came in
// on, never from the call.
//
// Names: the program's commands by their plain names ("paste", "take_summon") with their named
// arguments; the shell's own operations as "shell:<module>.<operation>" — this page uses
// "shell:window.hide", "shell:window.start-dragging" and "shell:window.internal-toggle-maximize".
// The shell checks both kinds against the page permissions (a refused call rejects with the
// shell's not-allowed text).
//
// Events: the host delivers each event to
//     window.__vuvo_receive(<event name>, <payload>)
// with both arguments written as JSON literals by a serialiser, never pasted-in text; what comes
// before the page has set that function waits in the host's bridge and follows in order. This module
// defines that function as soon as the entry script starts. Events of a name nobody has listened
// to yet are kept (the newest 256) and handed to the first listener of that name, so nothing is
// lost while a page module is still loading. The shell delivers "shell:focus" and "shell:blur"
// (payload null) to a window's page when the window gains or loses the focus, and
// "shell:composited" (payload a boolean) when a compositing manager starts or stops.
// ─────────────────────────────────────────────────────────────────────────────────────────────────

export interface Transport {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
}

export type Receiver = (event: string, payload: unknown) => void;
export type Unlisten = () => void;

declare global {
  interface Window {
    __VUVO_LABEL__?: string;
    __VUVO_TRANSPORT__?: Transport;
    __VUVO_COMPOSITED__?: boolean;
    __vuvo_receive?: Receiver;
  }
}

export const FOCUS_EVENT = 'shell:focus';
export const BLUR_EVENT = 'shell:blur';
export const COMPOSITED_EVENT = 'shell:composited';
const QUEUE_LIMIT = 256;

let override: Transport | null = null;
const listeners = new Map<string, Set<(payload: unknown) => void>>();
const everListened = new Set<string>();
let queued: Array<{ event: string; payload: unknown }> = [];

/** The label of the window this page runs in; empty when the host gave none. */
export function windowLabel(): string {
  const label = window.__VUVO_LABEL__;
  return typeof label === 'string' ? label : '';
}

function receive(event: string, payload: unknown): void {
  const set = listeners.get(event);
  if (!set) {
    if (everListened.has(event)) return;
    queued.push({ event, payload });
    if (queued.length > QUEUE_LIMIT) queued.shift();
    return;
  }
  for (const callback of [...set]) {
    try {
      callback(payload);
    } catch (error) {
      console.error(`listener of ${event} failed`, error);
    }
  }
}

window.__vuvo_receive = receive;

/** Uses `transport` instead of the injected one and forgets all listeners and kept events (tests). */
export function setTransport(transport: Transport | null): void {
  override = transport;
  listeners.clear();
  everListened.clear();
  queued = [];
  window.__vuvo_receive = receive;
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Calls a program command or a shell operation. Resolves with the answer; rejects with the
 * native side's error text, a string, unchanged (user-facing failures are shown as they are).
 */
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const transport = override ?? window.__VUVO_TRANSPORT__;
  if (!transport) throw 'No native transport in this page';
  try {
    return (await transport.invoke(name, args)) as T;
  } catch (error) {
    throw errorText(error);
  }
}

/** Calls `callback` with the payload of each `event` this window receives, until unlistened. */
export function listen<T = unknown>(event: string, callback: (payload: T) => void): Unlisten {
  const entry = (payload: unknown) => callback(payload as T);
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(entry);

  if (!everListened.has(event)) {
    everListened.add(event);
    const mine = queued.filter((q) => q.event === event);
    queued = queued.filter((q) => q.event !== event);
    for (const { payload } of mine) receive(event, payload);
  }

  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    set.delete(entry);
    if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
  };
}

export function hideWindow(): Promise<void> {
  return invoke<void>('shell:window.hide');
}

export function startDragging(): Promise<void> {
  return invoke<void>('shell:window.start-dragging');
}

export function toggleMaximize(): Promise<void> {
  return invoke<void>('shell:window.internal-toggle-maximize');
}

/** Reports this window gaining (true) and losing (false) the focus. */
export function onFocusChanged(callback: (focused: boolean) => void): Unlisten {
  const stopFocus = listen(FOCUS_EVENT, () => callback(true));
  const stopBlur = listen(BLUR_EVENT, () => callback(false));
  return () => {
    stopFocus();
    stopBlur();
  };
}

/** Whether the screen shows see-through parts of the window: false only when the shell says so. */
export function screenComposited(): boolean {
  return window.__VUVO_COMPOSITED__ !== false;
}

/** Reports a compositing manager starting (true) or stopping (false). */
export function onCompositedChanged(callback: (composited: boolean) => void): Unlisten {
  return listen<unknown>(COMPOSITED_EVENT, (payload) => callback(payload !== false));
}

const INTERACTIVE = 'button, a, input, select, textarea, [data-no-drag]';

/**
 * mousedown handler of a custom title bar: a left press drags the window, a double press
 * toggles maximise; presses on the bar's controls are left to them.
 */
export function titleBarMouseDown(event: { button: number; detail: number; target: EventTarget | null }): void {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest(INTERACTIVE)) return;
  const operation = event.detail === 2 ? toggleMaximize() : startDragging();
  operation.catch((error) => console.error(error));
}
