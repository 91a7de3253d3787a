import { afterEach, expect, it } from 'vitest';
import { setTransport } from '../bridge';
import { InlineStore, SETTING_FAILED } from './inlineStore';

const STATUS = { enabled: true, available: true, started: true, debug: false };
const settle = () => new Promise((r) => setTimeout(r, 0));
const emit = (event: string, payload: unknown) => window.__vuvo_receive!(event, payload);

let store: InlineStore;
afterEach(() => {
  store.stop();
  setTransport(null);
});

function started(answer: (name: string, args: Record<string, unknown>) => unknown): InlineStore {
  setTransport({ invoke: async (name, args) => answer(name, args) });
  store = new InlineStore();
  store.start();
  return store;
}

it('keeps the status an event brought over a slower first read, and clears a failed read on the next event', async () => {
  let answerStatus!: (status: unknown) => void;
  started((name) => (name === 'inline_status' ? new Promise((r) => (answerStatus = r)) : null));
  emit('inline-settings-changed', { ...STATUS, enabled: false });
  answerStatus(STATUS);
  await settle();
  expect(store.getState().status?.enabled).toBe(false);
  store.stop();

  started((name) => (name === 'inline_status' ? Promise.reject(new Error('no')) : null));
  await settle();
  expect(store.getState().failed).toBe(true);
  emit('inline-settings-changed', STATUS);
  expect(store.getState()).toMatchObject({ failed: false, status: STATUS });
});

it('shows the badge switch at once and takes it back with a message when the native side refuses it', async () => {
  started((name) => {
    if (name === 'get_inline_key_hint') return true;
    if (name === 'set_inline_key_hint') throw new Error('refused');
    return null;
  });
  await settle();
  store.setKeyHint(false);
  expect(store.getState().keyHint).toBe(false);
  await settle();
  expect(store.getState()).toMatchObject({ keyHint: true, error: SETTING_FAILED });
});

it('drops answers that arrive after the view went away', async () => {
  let answer!: (on: boolean) => void;
  started((name) => (name === 'get_selection_hints' ? new Promise((r) => (answer = r)) : null));
  store.stop();
  answer(true);
  await settle();
  expect(store.getState().selectionHints).toBeNull();
});
