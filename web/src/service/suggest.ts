// `suggest`: reply variants for the pop-up and one-variant field fills for the inline suggestions.
// Around the network call of variants.ts it gathers what the service should know (chat notes,
// memory, dictionary, the active scenario's knowledge, the profile and style), removes secrets
// from the captured texts first of all, shapes the streamed texts to the scenario's voice, and
// starts the background learning once per request.

import { supportBrainFor, telegramExcerpts, type KnowledgeSelection } from '../knowledge';
import {
  activeScenario, addVoiceSamplesFromMessages, applyVoice, buildVoiceProfile, dictionaryHint, effectiveTraits,
  learnFromConversation, loadProfile, profileWithScenario, recordProducedTexts, relevantFacts, stripEmoji, stylePayload,
  traitsForScenario, variantCount, voiceProfileText, type VoiceId, type WritingScenario,
} from '../personal';
import { aiChatsEnabled, findChatNotes, pinnedSession } from './chat-notes';
import { redactText } from './redact';
import { cutText } from './storage';
import {
  VariantsRun, sendVariants, type SuggestBody, type SuggestMessage, type VariantsCallbacks,
} from './variants';

export interface SuggestRequest {
  /** The message to answer, or the visible text when no messages were read. */
  context: string;
  draft: string;
  tone: string;
  app: string;
  customTone?: string;
  messages?: SuggestMessage[];
  notes?: string[];
  n?: number;
  /** A one-variant fill of a form field by the inline suggestions. */
  inline?: boolean;
  /** The inline suggestions' own context excerpts; only an inline request sends them. */
  inlineExcerpts?: string[];
}

export interface ContextSummary {
  messages: number;
  supportBrain: string | null;
  scenario: string;
  profile: boolean;
  style: boolean;
  samples: number;
  memory: number;
  telegram: number;
  pinned: number;
  aiChats: number;
  chats: boolean;
  chatsFound: number | null;
}

export interface SuggestCallbacks extends VariantsCallbacks {
  onContext?(summary: ContextSummary): void;
}

export type NoteSource = 'field' | 'telegram' | 'pinned' | 'chats';

export interface ReplyContext {
  notes: Array<{ text: string; source: NoteSource }>;
  memory: string[];
  chatsFound: number | null;
}

export const TEXT_LIMIT = 2_000;
export const CONTEXT_MESSAGES = 6;
export const NOTES_SENT = 6;
export const INLINE_NOTES_SENT = 4;
export const MEMORY_ITEM_LIMIT = 300;
export const CHAT_NOTES_WAIT_MS = 2_000;

/** The last 3 messages' texts, then the given texts; trimmed, blank and repeated ones left out. */
export function contextQueryText(messages: ReadonlyArray<{ text: string }>, texts: string[]): string {
  const kept: string[] = [];
  for (const raw of [...messages.slice(-3).map((m) => m.text), ...texts]) {
    const text = String(raw ?? '').trim();
    if (text !== '' && !kept.includes(text)) kept.push(text);
  }
  return kept.join('\n');
}

function within<T>(promise: Promise<T>, ms: number): Promise<T | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** Notes and memory for a normal request; chat notes that take longer than 2 s are left out. */
export async function gatherReplyContext(query: string, callerNotes: string[]): Promise<ReplyContext> {
  const chatSource: NoteSource = pinnedSession() ? 'pinned' : 'chats';
  const memory = relevantFacts(query, 3);
  const hint = dictionaryHint();
  if (hint) memory.push(hint);
  const telegram = telegramExcerpts(query);
  const chatNotes = await within(findChatNotes(query), CHAT_NOTES_WAIT_MS);
  const notes = [
    ...callerNotes.map((text) => ({ text, source: 'field' as const })),
    ...telegram.map((text) => ({ text, source: 'telegram' as const })),
    ...(chatNotes ?? []).map((text) => ({ text, source: chatSource })),
  ].slice(0, NOTES_SENT);
  return { notes, memory, chatsFound: chatNotes === null ? null : chatNotes.length };
}

function redactMessage(message: SuggestMessage): SuggestMessage {
  return {
    role: message.role === 'me' ? 'me' : 'them',
    text: redactText(String(message.text ?? '')),
    ...(typeof message.sender === 'string' ? { sender: redactText(message.sender) } : {}),
  };
}

/** The request with its captured texts redacted, as everything after this step must see it. */
export function redactRequest(request: SuggestRequest): SuggestRequest {
  return {
    ...request,
    context: redactText(String(request.context ?? '')),
    draft: redactText(String(request.draft ?? '')),
    messages: (request.messages ?? []).map(redactMessage),
  };
}

/** The body of POST "/v1/suggest" for an already redacted request. */
export function suggestBody(
  request: SuggestRequest,
  gathered: ReplyContext,
  supportBrain: KnowledgeSelection | null,
  scenario: WritingScenario | null = activeScenario(),
): SuggestBody {
  const messages = request.messages ?? [];
  const context = request.context.trim();
  const contextItems: SuggestMessage[] = messages.length > 0
    ? messages.slice(-CONTEXT_MESSAGES).map((m) => ({ ...m, text: cutText(m.text, TEXT_LIMIT) }))
    : context !== '' ? [{ role: 'them', text: cutText(context, TEXT_LIMIT) }] : [];
  const { traits, samples } = stylePayload(scenario, request.inline ? 2 : 5);
  const app = request.app.trim();
  const body: SuggestBody = {
    context: contextItems,
    reply_to: messages.length > 0 && context !== '' ? cutText(context, TEXT_LIMIT) : null,
    draft: cutText(request.draft.trim(), TEXT_LIMIT),
    tone: request.tone,
    lang: 'ru',
    target_app: app === '' ? 'desktop' : app,
    n: request.n ?? variantCount(),
    mode: request.inline ? 'inline' : 'variants',
    profile: {
      ...profileWithScenario(loadProfile(), scenario),
      traits,
      samples,
      style_profile: scenario ? '' : voiceProfileText(),
    },
    // Notes and memory are redacted with the rest of the body when it is sent (variants.ts).
    notes: gathered.notes.map((note) => note.text),
    memory: gathered.memory.map((item) => cutText(item, MEMORY_ITEM_LIMIT)),
    custom_tone: request.customTone ?? '',
  };
  if (supportBrain) body.support_brain = supportBrain;
  return body;
}

function contextSummary(body: SuggestBody, gathered: ReplyContext, scenario: WritingScenario | null): ContextSummary {
  const profile = loadProfile();
  const filled = (text: unknown) => typeof text === 'string' && text.trim() !== '';
  const from = (source: NoteSource) => gathered.notes.filter((note) => note.source === source).length;
  return {
    messages: body.context.length,
    supportBrain: body.support_brain?.product ?? null,
    scenario: scenario?.name ?? '',
    profile: filled(profile.about) || filled(profile.name) || filled(profile.avoid) || (!scenario && filled(profile.style)),
    style: Object.keys(body.profile.traits ?? {}).length > 0,
    samples: body.profile.samples.length,
    memory: body.memory.length,
    telegram: from('telegram'),
    pinned: from('pinned'),
    aiChats: from('chats'),
    chats: pinnedSession() !== null || aiChatsEnabled(),
    chatsFound: gathered.chatsFound,
  };
}

// Emoji, joiners, selectors, skin tones, tags and a lone high surrogate at the end of a streaming
// text may be the first half of an emoji sequence that stripping will remove once it is whole,
// together with the blanks before it.
const EMOJI_TAIL = /[ \t]*(?:\p{Extended_Pictographic}|\p{Emoji_Modifier}|\p{Regional_Indicator}|[\u200D\u{E0020}-\u{E007F}]|\uFE0F|\u20E3|[\uD800-\uDBFF])+$/u;
const LAST_WORD = /\S+\s*$/u;

/**
 * Wraps the caller's callbacks so that streamed pieces come shaped to the voice: a word is shown
 * only once the next one has begun, emoji are held back while they may still be stripped, and the
 * complete variant, shaped and finalized, replaces whatever was shown for its index.
 */
export function shapeVoice(callbacks: VariantsCallbacks, voice: VoiceId | null, stripping: boolean): VariantsCallbacks {
  const buffers = new Map<number, { text: string; passed: number }>();
  return {
    onDelta(index, piece) {
      const buffer = buffers.get(index) ?? { text: '', passed: 0 };
      buffers.set(index, buffer);
      buffer.text += piece;
      let shaped = applyVoice(buffer.text, voice, false);
      if (stripping) shaped = stripEmoji(shaped);
      let limit = shaped.length;
      if (voice) limit -= LAST_WORD.exec(shaped)?.[0].length ?? 0;
      if (stripping) limit = Math.min(limit, shaped.length - (EMOJI_TAIL.exec(shaped)?.[0].length ?? 0));
      if (limit > buffer.passed) {
        const part = shaped.slice(buffer.passed, limit);
        buffer.passed = limit;
        callbacks.onDelta(index, part);
      }
    },
    onVariant(index, text) {
      buffers.delete(index);
      let shaped = applyVoice(text, voice, true);
      if (stripping) {
        const stripped = stripEmoji(shaped);
        if (stripped !== '') shaped = stripped;
      }
      recordProducedTexts([shaped]);
      callbacks.onVariant(index, shaped);
    },
    onDone: () => callbacks.onDone(),
    onError: (code) => callbacks.onError(code),
  };
}

/** Starts the background learning from a request's messages: voice samples, voice profile, memory. */
export function startLearning(messages: SuggestMessage[]): void {
  // Background work; its own failures are its own and never reach the request.
  try {
    addVoiceSamplesFromMessages(messages);
  } catch {
    // storage trouble: the samples wait for the next request
  }
  void buildVoiceProfile().catch(() => undefined);
  void learnFromConversation(messages).catch(() => undefined);
}

/** Asks the service for reply variants; every outcome arrives through the callbacks. */
export async function suggest(request: SuggestRequest, callbacks: SuggestCallbacks, signal?: AbortSignal): Promise<void> {
  if (signal?.aborted) return;
  const run = new VariantsRun(callbacks, signal);
  try {
    const scenario = activeScenario();
    const voice = scenario?.voice ?? null;
    const stripping = (request.customTone ?? '').trim() === ''
      && traitsForScenario(effectiveTraits(), scenario).emoji === 'none';

    const redacted = redactRequest(request);
    const messages = redacted.messages ?? [];
    const query = contextQueryText(messages, [redacted.context, redacted.draft]);
    const supportBrain = supportBrainFor(redacted.context + '\n' + redacted.draft);

    let gathered: ReplyContext;
    if (request.inline) {
      const own = [...(request.notes ?? []), ...(request.inlineExcerpts ?? [])].slice(0, INLINE_NOTES_SENT);
      gathered = { notes: own.map((text) => ({ text, source: 'field' })), memory: [], chatsFound: null };
    } else {
      gathered = await gatherReplyContext(query, request.notes ?? []);
      startLearning(messages);
    }
    if (!run.live) return;

    const body = suggestBody(redacted, gathered, supportBrain, scenario);
    callbacks.onContext?.(contextSummary(body, gathered, scenario));
    if (!run.live) return; // the caller may abort from inside onContext
    await sendVariants(run, body, shapeVoice(callbacks, voice, stripping));
  } catch {
    run.finish('server');
  } finally {
    run.close();
  }
}
