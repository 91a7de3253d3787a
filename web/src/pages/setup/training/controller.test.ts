import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../../bridge';
import { newScenario } from '../../../personal/scenarios';
import { storedEvents } from '../../../service/analytics';
import { ManualTimers } from '../onboarding/timers';
import { TRY_TEXTS, TrainingController, type KeyPress } from './controller';
import { GHOST_DELAY_MS, HINT_FADE_MS, READ_AFTER_MS, TYPING_START_MS, typingMs } from './logic';

const key = (key: string, more: Partial<KeyPress> = {}): KeyPress => ({
  key, code: '', altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, ...more,
});
const noSelection = { value: '', start: 0, end: 0 };

let timers: ManualTimers;
let chat: TrainingController;
let calls: Array<[string, Record<string, unknown>]>;

beforeEach(() => {
  localStorage.clear();
  calls = [];
  setTransport({
    async invoke(name, args) {
      calls.push([name, args]);
      if (name === 'set_default_tone' && args.tone === 'confident') return null;
      throw 'не сохранилось';
    },
  });
  timers = new ManualTimers();
  chat = new TrainingController(newScenario('colleagues'), timers);
  chat.start();
});

afterEach(() => {
  chat.stop();
  setTransport(null);
});

const view = () => chat.state.view;

describe('training chat controller', () => {
  it('the grey suggestion gets ready a moment after the field takes the focus, and Tab puts it in', () => {
    chat.setFocused(true);
    expect(chat.composerKey(key('Tab'), noSelection)).toEqual({ prevent: true, select: null, focus: false });
    timers.advance(GHOST_DELAY_MS - 1);
    chat.setFocused(false);
    chat.setFocused(true);
    timers.advance(GHOST_DELAY_MS - 1);
    expect([view().ghostVisible, view().comp.ghostReady, view().comp.draft]).toEqual([true, false, '']);
    timers.advance(1);
    expect(view().comp.ghostReady).toBe(true);
    expect(chat.composerKey(key('Tab'), noSelection)).toEqual({ prevent: true, select: null, focus: true });
    expect(view().comp.draft).toBe(view().offered[0]);
    chat.setDraft('');
    expect(view().ghostVisible).toBe(false);
  });

  it('the contact reads, types and answers along the chosen branch, and "Ещё раз" drops what is pending', () => {
    chat.setAssistantOpen(true);
    expect(chat.variantsKey(key('3'))).toEqual({ taken: true, picked: true });
    chat.setDraft(view().comp.draft + ' Какая задача?');
    const answer = view().turn!.answers[2];
    expect(chat.composerKey(key('Enter'), noSelection).prevent).toBe(true);
    expect([view().conv.pending, view().conv.read, chat.state.sentDemo]).toEqual([true, false, true]);
    timers.advance(READ_AFTER_MS - 1);
    expect(view().conv.read).toBe(false);
    timers.advance(1);
    expect(view().conv.read).toBe(true);
    timers.advance(TYPING_START_MS - READ_AFTER_MS);
    expect(view().conv.typing).toBe(true);
    chat.openChat(chat.state.chats[1].id);
    timers.advance(typingMs(answer));
    const main = chat.state.conversations[chat.state.chats[0].id];
    expect([main.lines.at(-1)?.text, main.typing, main.pending, main.unread]).toEqual([answer, false, false, 1]);

    chat.openChat(chat.state.chats[0].id);
    chat.setDraft('Давай позже');
    chat.send();
    expect(view().conv.path).toEqual([2, 1]);
    chat.reset();
    expect(timers.pending).toBe(0);
    expect([view().conv.lines.length, view().conv.path, view().conv.pending]).toEqual([3, [], false]);
  });

  it('the hint line fades to the newest hint and stays when it comes back to the shown one', () => {
    const first = chat.state.shownHint?.text;
    chat.setFocused(true);
    expect([chat.state.shownHint?.text, chat.state.hintFading]).toEqual([first, true]);
    timers.advance(HINT_FADE_MS - 1);
    chat.setFocused(false);
    expect([chat.state.shownHint?.text, chat.state.hintFading]).toEqual([first, false]);
    chat.setFocused(true);
    timers.advance(HINT_FADE_MS);
    expect([chat.state.shownHint?.text, chat.state.hintFading]).toEqual(['Подсказка появится через секунду.', false]);
  });

  it('Esc hides the suggestion, Ctrl+B makes the selection bold and Esc closes the variants', () => {
    chat.setFocused(true);
    expect(chat.composerKey(key('Escape'), noSelection).prevent).toBe(true);
    expect(view().ghostVisible).toBe(false);
    const bold = chat.composerKey(key('b', { ctrlKey: true, code: 'KeyB' }), { value: 'да ок', start: 3, end: 5 });
    expect([bold.select, view().comp.draft]).toEqual([{ value: 'да **ок**', start: 5, end: 7 }, 'да **ок**']);
    chat.setAssistantOpen(true);
    expect(chat.variantsKey(key('Escape'))).toEqual({ taken: true, picked: false });
    expect([view().variantsOpen, chat.variantsKey(key('1')).taken]).toEqual([false, false]);
  });

  it('leaving saves the tone for the own chats, or says it could not', async () => {
    expect(await chat.next('personal')).toBe(true);
    expect(calls).toEqual([['set_default_tone', { tone: 'confident' }]]);
    expect(localStorage.getItem('default_tone')).toBe('confident');
    expect(storedEvents().some((e) => e.name === 'onboarding_skip' && e.props.step === 'try')).toBe(true);

    localStorage.setItem('onboarding_tone', 'нет такого');
    expect(await chat.next('personal')).toBe(true);
    setTransport({ invoke: async () => Promise.reject('нет') });
    expect(await chat.next('personal')).toBe(false);
    expect([chat.state.error, chat.state.saving]).toEqual([TRY_TEXTS.saveFailed, false]);
  });
});
