// The training chat's state and everything it does: the conversations of the prepared chats, each
// chat's composer, the grey suggestion that gets ready a moment after it shows, the contact who
// reads, types and answers on timers, the hint line that fades from one text to the next, and the
// tone saved on the way out. The view renders `state` and forwards the user's actions; this module
// holds no DOM. Nothing here calls the service.
import { invokeCommand } from '../../../commands';
import { toneLabelsForRole } from '../../../personal/profile';
import type { WritingScenario } from '../../../personal/scenarios';
import { VOICES, applyVoice } from '../../../personal/voice';
import { trackEvent } from '../../../service/analytics';
import { KEYS, readText, writeText } from '../../../service/storage';
import { POPUP_LOOK_CHANGED, readPopupLook, variantIndexFromKey, type PopupLook } from '../../popup/look';
import { realTimers, type Timers } from '../onboarding/timers';
import {
  DRAFT_LIMIT, GHOST_DELAY_MS, HINT_FADE_MS, READ_AFTER_MS, SKINS, TYPING_START_MS, chatsFor, classifyReply, hintFor,
  skinFor, toggleList, toggleMarker, turnAt, typingMs, type Chat, type Edit, type Skin, type Turn,
} from './logic';

export const TRY_TEXTS = {
  skip: 'Пропустить пробу',
  next: 'Теперь в своём чате',
  saving: 'Сохраняем…',
  saveFailed: 'Не удалось сохранить настройки. Попробуйте ещё раз.',
} as const;

export interface Line {
  from: 'in' | 'out';
  text: string;
  at: number;
  attachment?: string;
  quote?: string;
}

export interface Conversation {
  lines: Line[];
  path: number[];
  pending: boolean;
  typing: boolean;
  read: boolean;
  unread: number;
}

export interface Composer {
  draft: string;
  picked: number | null;
  assistantOpen: boolean;
  ghost: boolean;
  ghostReady: boolean;
  attachment: string | null;
  quoting: boolean;
  reaction: { line: number; emoji: string } | null;
  bookmarked: number | null;
}

export type Hint = ReturnType<typeof hintFor>;
export type Popover = { line: number; kind: 'react' | 'more' };

/** What the view shows of the open chat, derived from the state in one place. */
export interface ChatView {
  chat: Chat;
  conv: Conversation;
  comp: Composer;
  turn: Turn | null;
  /** The replies on offer, in the scenario's voice. */
  offered: string[];
  finished: boolean;
  variantsOpen: boolean;
  ghostVisible: boolean;
  /** The hint the line is on its way to. */
  hint: Hint;
  /** The incoming line the variants panel may reach up to, -1 without one. */
  lastIncoming: number;
  /** The incoming text a reply quotes. */
  quoted: string | undefined;
}

export interface TrainingState {
  skin: Skin;
  appName: string;
  /** "<scenario> · <voice>", the variants panel's label. */
  label: string;
  chats: Chat[];
  now: number;
  active: string;
  conversations: Record<string, Conversation>;
  composers: Record<string, Composer>;
  composerFocused: boolean;
  sentDemo: boolean;
  saving: boolean;
  error: string;
  look: PopupLook;
  popover: Popover | null;
  emojiOpen: boolean;
  /** The hint on the line and whether it is fading out towards another. */
  shownHint: Hint;
  hintFading: boolean;
  view: ChatView;
}

export interface KeyPress {
  key: string;
  code: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

/** What the view does after a key in the composer: keep the key from the field, and where the
 *  selection goes after an edit. */
export interface KeyOutcome {
  prevent: boolean;
  select: Edit | null;
  /** A reply was put in and the field keeps the focus. */
  focus: boolean;
}

const FRESH_COMPOSER: Composer = {
  draft: '', picked: null, assistantOpen: false, ghost: true, ghostReady: false, attachment: null, quoting: false,
  reaction: null, bookmarked: null,
};

function freshConversation(chat: Chat, now: number): Conversation {
  return {
    lines: chat.lines.map((l) => ({ from: l.from, text: l.text, at: now - l.minutesAgo * 60_000 })),
    path: [], pending: false, typing: false, read: true, unread: chat.unread ?? 0,
  };
}

/** The tone the chat saves: the onboarding's, else the default one, when the role knows it. */
export function trainingTone(roleId: string): string {
  const tone = readText(KEYS.onboardingTone) ?? readText(KEYS.defaultTone) ?? 'confident';
  return Object.hasOwn(toneLabelsForRole(roleId), tone) ? tone : 'confident';
}

function chatView(state: Omit<TrainingState, 'view'>, scenario: WritingScenario): ChatView {
  const chat = state.chats.find((c) => c.id === state.active) ?? state.chats[0];
  const conv = state.conversations[chat.id];
  const comp = state.composers[chat.id];
  const turn = conv.pending ? null : turnAt(chat.turn, conv.path);
  const offered = turn ? turn.replies.map((r) => applyVoice(r, scenario.voice)) : [];
  const finished = chat.turn !== undefined && turn === null && !conv.pending;
  const variantsOpen = comp.assistantOpen && turn !== null;
  const ghostEligible = comp.ghost && comp.draft === '' && turn !== null && !variantsOpen;
  const ghostVisible = ghostEligible && state.composerFocused;
  const otherWaiting = state.chats.find((c) => {
    if (c.id === chat.id || c.saved) return false;
    const other = state.conversations[c.id];
    return !other.pending && turnAt(c.turn, other.path) !== null;
  });
  const hint = hintFor({
    saved: chat.saved === true, pending: conv.pending, ghostEligible, ghostVisible, ghostReady: comp.ghostReady,
    rounds: conv.path.length, variantsOpen, picked: comp.picked !== null, hasTurn: turn !== null, finished,
    otherRecipient: otherWaiting?.recipient ?? null,
  });
  const lastIncoming = conv.lines.reduce((found, l, i) => (l.from === 'in' ? i : found), -1);
  const quoted = [...conv.lines].reverse().find((l) => l.from === 'in')?.text;
  return { chat, conv, comp, turn, offered, finished, variantsOpen, ghostVisible, hint, lastIncoming, quoted };
}

export class TrainingController {
  state: TrainingState;
  private readonly subscribers = new Set<() => void>();
  private readonly scenario: WritingScenario;
  private readonly timers: Timers;
  /** The contact's pending reads and answers, per chat, dropped when the chat starts over. */
  private readonly chatTimers = new Map<string, Set<unknown>>();
  private ghostTimer: { chatId: string; handle: unknown } | null = null;
  private hintTimer: { to: string; handle: unknown } | null = null;
  private unlisten: Array<() => void> = [];

  constructor(scenario: WritingScenario, timers: Timers = realTimers) {
    this.scenario = scenario;
    this.timers = timers;
    const skin = skinFor(scenario.kind);
    const chats = chatsFor(scenario.kind);
    const start = timers.now();
    const base = {
      skin,
      appName: skin === 'mattermost' ? 'Mattermost' : SKINS[skin].app,
      label: scenario.name + ' · ' + (VOICES.find((v) => v.id === scenario.voice)?.name ?? ''),
      chats,
      now: start,
      active: chats[0].id,
      conversations: Object.fromEntries(
        chats.map((c) => [c.id, { ...freshConversation(c, start), unread: c.id === chats[0].id ? 0 : (c.unread ?? 0) }]),
      ),
      composers: Object.fromEntries(chats.map((c) => [c.id, FRESH_COMPOSER])),
      composerFocused: false, sentDemo: false, saving: false, error: '', look: readPopupLook(), popover: null,
      emojiOpen: false, hintFading: false,
    };
    const view = chatView({ ...base, shownHint: null }, scenario);
    this.state = { ...base, shownHint: view.hint, view };
  }

  subscribe = (callback: () => void): (() => void) => {
    this.subscribers.add(callback);
    return () => this.subscribers.delete(callback);
  };

  getState = (): TrainingState => this.state;

  private set(patch: Partial<Omit<TrainingState, 'view'>>): void {
    const next = { ...this.state, ...patch };
    next.view = chatView(next, this.scenario);
    this.state = next;
    this.followGhost();
    this.followHint();
    for (const callback of [...this.subscribers]) callback();
  }

  private conv(chatId: string, change: (c: Conversation) => Conversation): Pick<TrainingState, 'conversations'> {
    return { conversations: { ...this.state.conversations, [chatId]: change(this.state.conversations[chatId]) } };
  }

  private comp(chatId: string, change: (c: Composer) => Composer): Pick<TrainingState, 'composers'> {
    return { composers: { ...this.state.composers, [chatId]: change(this.state.composers[chatId]) } };
  }

  private setConv(chatId: string, change: (c: Conversation) => Conversation): void {
    this.set(this.conv(chatId, change));
  }

  private setComp(chatId: string, change: (c: Composer) => Composer): void {
    this.set(this.comp(chatId, change));
  }

  private get open(): ChatView {
    return this.state.view;
  }

  // ── life of the chat ──────────────────────────────────────────────────────────────────────

  start(): void {
    const onLook = () => this.set({ look: readPopupLook() });
    window.addEventListener(POPUP_LOOK_CHANGED, onLook);
    window.addEventListener('storage', onLook);
    this.unlisten.push(() => window.removeEventListener(POPUP_LOOK_CHANGED, onLook));
    this.unlisten.push(() => window.removeEventListener('storage', onLook));
  }

  stop(): void {
    for (const off of this.unlisten.splice(0)) off();
    for (const chatId of [...this.chatTimers.keys()]) this.cancelTimers(chatId);
    if (this.ghostTimer) this.timers.clearTimeout(this.ghostTimer.handle);
    if (this.hintTimer) this.timers.clearTimeout(this.hintTimer.handle);
    this.ghostTimer = null;
    this.hintTimer = null;
  }

  private later(chatId: string, ms: number, run: () => void): void {
    let set = this.chatTimers.get(chatId);
    if (!set) this.chatTimers.set(chatId, (set = new Set()));
    const handles = set;
    const handle = this.timers.setTimeout(() => {
      handles.delete(handle);
      run();
    }, ms);
    handles.add(handle);
  }

  private cancelTimers(chatId: string): void {
    for (const handle of this.chatTimers.get(chatId) ?? []) this.timers.clearTimeout(handle);
    this.chatTimers.delete(chatId);
  }

  /** The grey suggestion gets ready a moment after it shows; hidden or in another chat, it waits anew. */
  private followGhost(): void {
    const { chat, comp, ghostVisible } = this.open;
    const wanted = ghostVisible && !comp.ghostReady;
    if (this.ghostTimer && (!wanted || this.ghostTimer.chatId !== chat.id)) {
      this.timers.clearTimeout(this.ghostTimer.handle);
      this.ghostTimer = null;
    }
    if (!wanted || this.ghostTimer) return;
    const chatId = chat.id;
    this.ghostTimer = {
      chatId,
      handle: this.timers.setTimeout(() => {
        this.ghostTimer = null;
        this.setComp(chatId, (c) => ({ ...c, ghostReady: true }));
      }, GHOST_DELAY_MS),
    };
  }

  /** The hint line fades out and comes back with the newest hint; back at the shown one, it stays. */
  private followHint(): void {
    const target = this.open.hint;
    const text = target?.text ?? '';
    if (text === (this.state.shownHint?.text ?? '')) {
      if (this.hintTimer) this.timers.clearTimeout(this.hintTimer.handle);
      this.hintTimer = null;
      if (this.state.hintFading) this.state = { ...this.state, hintFading: false };
      return;
    }
    if (this.hintTimer?.to === text) return;
    if (this.hintTimer) this.timers.clearTimeout(this.hintTimer.handle);
    this.hintTimer = {
      to: text,
      handle: this.timers.setTimeout(() => {
        this.hintTimer = null;
        this.set({ shownHint: target, hintFading: false });
      }, HINT_FADE_MS),
    };
    if (!this.state.hintFading) this.state = { ...this.state, hintFading: true };
  }

  // ── the chats ─────────────────────────────────────────────────────────────────────────────

  openChat = (chatId: string): void => {
    this.set({ active: chatId, popover: null, emojiOpen: false, ...this.conv(chatId, (c) => ({ ...c, unread: 0 })) });
  };

  /** "Ещё раз": the open chat from its start, its contact's pending answers dropped. */
  reset = (): void => {
    const chat = this.open.chat;
    this.cancelTimers(chat.id);
    const at = this.timers.now();
    this.set({
      now: at,
      conversations: { ...this.state.conversations, [chat.id]: { ...freshConversation(chat, at), unread: 0 } },
      composers: { ...this.state.composers, [chat.id]: FRESH_COMPOSER },
    });
  };

  // ── the composer ──────────────────────────────────────────────────────────────────────────

  setFocused = (focused: boolean): void => this.set({ composerFocused: focused });

  setDraft = (value: string): void => {
    const draft = value.slice(0, DRAFT_LIMIT);
    this.setComp(this.open.chat.id, (c) => ({ ...c, draft }));
  };

  /** Puts reply `index` in the field; false when there is no such reply. */
  pick = (index: number, source: 'list' | 'ghost'): boolean => {
    const { chat, conv, turn, offered } = this.open;
    if (!turn || index < 0 || index >= offered.length) return false;
    const scenario = this.scenario;
    trackEvent('onboarding_reply_picked', { kind: scenario.kind, voice: scenario.voice, index, source, chat: chat.id, round: conv.path.length });
    this.setComp(chat.id, (c) => ({
      ...c, picked: index, draft: offered[index], assistantOpen: false, ghost: source === 'ghost' ? false : c.ghost,
    }));
    return true;
  };

  /** Sends the draft; where the chat waits for a reply, the contact reads, types and answers along
   *  the branch the text chose. */
  send = (): void => {
    const { chat, conv, comp, turn, offered } = this.open;
    const text = comp.draft.trim();
    if (text === '' && !comp.attachment) return;
    const chatId = chat.id;
    const pickedText = comp.picked !== null ? (offered[comp.picked] ?? null) : null;
    const branch = classifyReply(text, comp.picked, pickedText);
    const sentAt = this.timers.now();
    const quoted = comp.quoting ? this.open.quoted : undefined;
    this.set({
      now: sentAt,
      sentDemo: this.state.sentDemo || turn !== null,
      ...this.conv(chatId, (c) => ({
        ...c,
        lines: [...c.lines, { from: 'out', text, at: sentAt, attachment: comp.attachment ?? undefined, quote: quoted }],
        read: chat.saved === true,
        pending: turn !== null ? true : c.pending,
        path: turn !== null ? [...c.path, branch] : c.path,
      })),
      ...this.comp(chatId, (c) => ({ ...c, draft: '', picked: null, attachment: null, quoting: false, assistantOpen: false })),
    });
    trackEvent('onboarding_demo_sent', {
      prepared_example: true, kind: this.scenario.kind, chat: chatId, round: conv.path.length,
      edited: comp.picked === null || text !== pickedText,
    });
    if (!chat.saved) this.later(chatId, READ_AFTER_MS, () => this.setConv(chatId, (c) => ({ ...c, read: true })));
    if (turn === null) return;
    const answer = turn.answers[branch];
    this.later(chatId, TYPING_START_MS, () => this.setConv(chatId, (c) => ({ ...c, typing: true })));
    this.later(chatId, TYPING_START_MS + typingMs(answer), () => {
      const at = this.timers.now();
      const elsewhere = this.state.active !== chatId;
      this.set({
        now: at,
        ...this.conv(chatId, (c) => ({
          ...c, lines: [...c.lines, { from: 'in', text: answer, at }], pending: false, typing: false,
          unread: elsewhere ? c.unread + 1 : c.unread,
        })),
        ...this.comp(chatId, (c) => ({ ...c, ghost: true, ghostReady: false, picked: null })),
      });
    });
  };

  /** A key in the composer: Tab or → takes the ready suggestion, Esc hides it, Enter sends,
   *  Ctrl+B, Ctrl+I and Ctrl+Shift+8 format the selection `edit`. */
  composerKey = (press: KeyPress, edit: Edit): KeyOutcome => {
    const { comp, ghostVisible } = this.open;
    const plain = !press.altKey && !press.ctrlKey && !press.metaKey;
    if (ghostVisible && plain && ((press.key === 'Tab' && !press.shiftKey) || press.key === 'ArrowRight')) {
      // Tab never leaves the field while the suggestion shows, ready or not.
      const taken = comp.ghostReady && this.pick(0, 'ghost');
      return { prevent: press.key === 'Tab' || comp.ghostReady, select: null, focus: taken };
    }
    if (ghostVisible && press.key === 'Escape') {
      this.dismissGhost();
      return { prevent: true, select: null, focus: false };
    }
    if (press.key === 'Enter' && plain && !press.shiftKey) {
      this.send();
      return { prevent: true, select: null, focus: false };
    }
    if (press.ctrlKey && !press.altKey && !press.metaKey) {
      const key = press.key.toLowerCase();
      let changed: Edit | null | undefined;
      if (!press.shiftKey && (press.code === 'KeyB' || key === 'b')) changed = toggleMarker(edit, '**');
      else if (!press.shiftKey && (press.code === 'KeyI' || key === 'i')) changed = toggleMarker(edit, '_');
      else if (press.shiftKey && press.code === 'Digit8') changed = toggleList(edit);
      if (changed !== undefined) {
        if (changed) this.setDraft(changed.value);
        return { prevent: true, select: changed, focus: false };
      }
    }
    return { prevent: false, select: null, focus: false };
  };

  /** A key anywhere while the variants are open: a digit picks, Esc closes. True when taken. */
  variantsKey = (press: KeyPress): { taken: boolean; picked: boolean } => {
    if (!this.open.variantsOpen) return { taken: false, picked: false };
    if (press.key === 'Escape') {
      this.setAssistantOpen(false);
      return { taken: true, picked: false };
    }
    const index = variantIndexFromKey(press, this.open.offered.length);
    if (index === null) return { taken: false, picked: false };
    return { taken: true, picked: this.pick(index, 'list') };
  };

  dismissGhost = (): void => this.setComp(this.open.chat.id, (c) => ({ ...c, ghost: false }));

  setAssistantOpen = (open: boolean): void => this.setComp(this.open.chat.id, (c) => ({ ...c, assistantOpen: open }));

  setQuoting = (quoting: boolean): void => this.setComp(this.open.chat.id, (c) => ({ ...c, quoting }));

  attach = (name: string | null): void => this.setComp(this.open.chat.id, (c) => ({ ...c, attachment: name }));

  /** Puts `emoji` over the selection from `start` to `end`; the new selection, or null over the limit. */
  insertEmoji = (emoji: string, start: number, end: number): Edit | null => {
    const draft = this.open.comp.draft;
    const value = draft.slice(0, start) + emoji + draft.slice(end);
    if (value.length > DRAFT_LIMIT) {
      this.set({ emojiOpen: false });
      return null;
    }
    this.set({ emojiOpen: false, ...this.comp(this.open.chat.id, (c) => ({ ...c, draft: value })) });
    return { value, start: start + emoji.length, end: start + emoji.length };
  };

  // ── the popovers ──────────────────────────────────────────────────────────────────────────

  togglePopover = (line: number, kind: Popover['kind']): void => {
    const popover = this.state.popover;
    this.set({ popover: popover?.line === line && popover.kind === kind ? null : { line, kind } });
  };

  toggleEmoji = (): void => this.set({ emojiOpen: !this.state.emojiOpen });

  closePopovers = (): void => {
    if (this.state.popover || this.state.emojiOpen) this.set({ popover: null, emojiOpen: false });
  };

  react = (line: number, emoji: string): void => {
    this.set({
      popover: null,
      ...this.comp(this.open.chat.id, (c) => ({
        ...c, reaction: c.reaction?.line === line && c.reaction.emoji === emoji ? null : { line, emoji },
      })),
    });
  };

  bookmark = (line: number): void => {
    this.set({ popover: null, ...this.comp(this.open.chat.id, (c) => ({ ...c, bookmarked: c.bookmarked === line ? null : line })) });
  };

  // ── leaving ───────────────────────────────────────────────────────────────────────────────

  /** Saves the tone for the user's own chats; true when the guide may go on. */
  next = async (roleId: string): Promise<boolean> => {
    this.set({ saving: true, error: '' });
    const tone = trainingTone(roleId);
    try {
      await invokeCommand('set_default_tone', { tone });
      writeText(KEYS.defaultTone, tone);
      if (!this.state.sentDemo) trackEvent('onboarding_skip', { step: 'try' });
      return true;
    } catch {
      this.set({ error: TRY_TEXTS.saveFailed, saving: false });
      return false;
    }
  };
}
