// The pop-up's state and everything it does between the native side and the service: it takes
// each summon capture, asks for variants and keeps them while they stream in, picks and pastes,
// re-asks for another tone or scenario, and sizes the window with `fit`. The view only renders
// `state` and forwards the user's actions; this module holds no DOM.

import { BLUR_EVENT, hideWindow, listen, type Unlisten } from '../../bridge';
import { invokeCommand, type CaptureRecord } from '../../commands';
import {
  activeScenario, addHistory, autoPasteOn, countUse, effectiveTraits, learnStyleFromText, loadCustomTones,
  loadStyleSamples, markAsked, markPicked, setActiveScenario, shouldAskAboutMe, variantCount,
} from '../../personal';
import { platform, track } from '../../service/analytics';
import { suggest as realSuggest, type ContextSummary, type SuggestCallbacks, type SuggestRequest } from '../../service/suggest';
import type { VariantsError } from '../../service/variants';
import { lastIncomingBlock, recognizeChatImage as realRecognize, type RecognizedMessage } from '../../service/vision';
import { cloudOcrOn, syncCloudOcr } from '../../personal';
import { currentHotkeyLabel, readPopupLook, toneName, POPUP_LOOK_CHANGED, type PopupLook } from './look';

export const IMPROVE_INSTRUCTION =
  'Улучши формулировку черновика: исправь ошибки, сделай яснее и естественнее. Сохрани смысл, факты и язык оригинала. ' +
  'Не отвечай на этот текст и не добавляй новых фактов.';
export const NOTICE_TEXT = 'В полях паролей, кодов подтверждения и карт Vuvodidizo не работает';
export const PASTE_FAILED = 'Не удалось вставить ответ.';
export const COPY_FAILED = 'Не удалось скопировать ответ. Попробуйте ещё раз.';
export const OWN_INDEX = 3;
export const NOTICE_MS = 2_500;
const BLUR_GRACE_MS = 300;

export interface PopupError {
  text: string;
  retry: boolean;
  access: boolean;
  /** The text "Скопировать ответ" hands over, or null when the button is not offered. */
  copy: string | null;
}

export interface Variant {
  text: string;
  done: boolean;
}

export type FieldNote = 'recognizing' | { mode: string; text: string } | null;

export interface PopupState {
  look: PopupLook;
  variants: Variant[];
  loading: boolean;
  error: PopupError | null;
  pasteNote: 'unverified' | 'manual' | null;
  ownText: string | null;
  lastOwnText: string;
  fieldNote: FieldNote;
  summary: ContextSummary | null;
  needScreen: boolean;
  notice: boolean;
  selected: number;
  aboutMe: boolean;
  renderGeneration: number;
  expected: number;
  suppressed: boolean;
  pasteInFlight: boolean;
  /** The request's mode: "field", "improve", "improve_draft" or "selection". */
  mode: string;
  tone: string;
  customToneName: string;
  defaultTone: string;
  scenarioId: string;
  /** Context or draft of the current request is not blank. */
  hasText: boolean;
}

interface CurrentRequest {
  context: string;
  tone: string;
  app: string;
  hostApp: string;
  customTone: string;
  customToneName: string;
  draft: string;
  originalDraft: string;
  mode: string;
  messages: Array<{ role: 'me' | 'them'; text: string }>;
}

interface Session {
  tone: string;
  hostApp: string;
  at: number;
  firstAt: number;
  open: boolean;
}

export interface PopupServices {
  suggest(request: SuggestRequest, callbacks: SuggestCallbacks, signal?: AbortSignal): Promise<void>;
  recognizeChatImage(image: string, app: string, signal?: AbortSignal): Promise<RecognizedMessage[] | null>;
  now(): number;
}

const defaultServices: PopupServices = { suggest: realSuggest, recognizeChatImage: realRecognize, now: () => Date.now() };

export function isImproveMode(mode: string): boolean {
  return mode === 'improve' || mode === 'improve_draft';
}

function requestMode(mode: string): string {
  return mode === 'field' || isImproveMode(mode) ? mode : 'selection';
}

const blank = (text: string) => text.trim() === '';

export function errorFor(code: VariantsError): PopupError {
  switch (code) {
    case 'offline':
      return { text: 'Нет связи с сервером. Проверьте интернет.', retry: true, access: false, copy: null };
    case 'timeout':
      return { text: 'Сервер долго отвечает.', retry: true, access: false, copy: null };
    case 'server':
      return { text: 'Не получилось подобрать ответ.', retry: true, access: false, copy: null };
    default:
      return {
        text: 'Не вижу переписку. Откройте чат, выделите сообщение или поставьте курсор в пустое поле и нажмите ' +
          currentHotkeyLabel() + '. Запустите целевое приложение от обычного пользователя.',
        retry: false,
        access: true,
        copy: null,
      };
  }
}

function initialState(): PopupState {
  return {
    look: readPopupLook(), variants: [], loading: false, error: null, pasteNote: null, ownText: null, lastOwnText: '',
    fieldNote: null, summary: null, needScreen: false, notice: false, selected: 0, aboutMe: false, renderGeneration: 0,
    expected: 3, suppressed: false, pasteInFlight: false, mode: 'selection', tone: '', customToneName: '',
    defaultTone: '', scenarioId: activeScenario()?.id ?? '', hasText: false,
  };
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function captureMessages(value: unknown): Array<{ role: 'me' | 'them'; text: string }> {
  if (!Array.isArray(value)) return [];
  return value
    .filter((m): m is { role: unknown; text: unknown } => typeof m === 'object' && m !== null)
    .map((m) => ({ role: m.role === 'me' ? 'me' : 'them', text: textOf(m.text) }));
}

function lastLine(text: string): string {
  const lines = text.trim().split('\n');
  return (lines[lines.length - 1] ?? '').trim();
}

export class PopupController {
  state: PopupState = initialState();
  private readonly subscribers = new Set<() => void>();
  private readonly services: PopupServices;
  private request: CurrentRequest = {
    context: '', tone: '', app: '', hostApp: 'unknown', customTone: '', customToneName: '', draft: '', originalDraft: '',
    mode: 'selection', messages: [],
  };
  private session: Session = { tone: '', hostApp: '', at: 0, firstAt: 0, open: false };
  private summonGeneration = 0;
  private takeCalls = 0;
  private newestRecordCall = 0;
  private controller: AbortController | null = null;
  private summonStart = 0;
  private historyId: string | null = null;
  private completeTexts: string[] = [];
  private fitKey = '';
  private stopped = false;
  private unlisten: Unlisten[] = [];

  constructor(services: Partial<PopupServices> = {}) {
    this.services = { ...defaultServices, ...services };
  }

  subscribe = (callback: () => void): (() => void) => {
    this.subscribers.add(callback);
    return () => this.subscribers.delete(callback);
  };

  getState = (): PopupState => this.state;

  private set(patch: Partial<PopupState>): void {
    this.state = { ...this.state, ...patch };
    for (const callback of [...this.subscribers]) callback();
  }

  // ── life of the page ──────────────────────────────────────────────────────────────────────

  start(): void {
    this.stopped = false;
    void syncCloudOcr();
    this.unlisten.push(listen('summon-ready', () => void this.onSummonReady()));
    void this.onSummonReady();
    this.unlisten.push(listen(BLUR_EVENT, () => this.onBlur()));
    this.unlisten.push(listen('secure-field', () => this.onSecureField()));
    this.unlisten.push(listen('retry-summon', () => this.onRetrySummon()));
    const reread = () => this.set({ look: readPopupLook() });
    window.addEventListener(POPUP_LOOK_CHANGED, reread);
    window.addEventListener('storage', reread);
    this.unlisten.push(() => window.removeEventListener(POPUP_LOOK_CHANGED, reread));
    this.unlisten.push(() => window.removeEventListener('storage', reread));
  }

  stop(): void {
    this.stopped = true;
    this.summonGeneration++;
    this.controller?.abort();
    for (const off of this.unlisten.splice(0)) off();
  }

  // ── summons ───────────────────────────────────────────────────────────────────────────────

  async onSummonReady(): Promise<void> {
    // The core hands each capture out once: a record answered to an earlier call is still the
    // newest capture when a later call finds the slot empty, so only a record answered to a later
    // call supersedes it.
    const call = ++this.takeCalls;
    let record: CaptureRecord | null;
    try {
      record = await invokeCommand('take_summon');
    } catch {
      return;
    }
    if (this.stopped || !record || typeof record !== 'object' || call < this.newestRecordCall) return;
    this.newestRecordCall = call;
    const generation = ++this.summonGeneration;
    this.controller?.abort();
    this.controller = new AbortController();
    const signal = this.controller.signal;

    const capture = {
      context: textOf(record.context),
      tone: textOf(record.tone),
      app: textOf(record.app),
      hostApp: textOf(record.host_app) || 'unknown',
      mode: textOf(record.mode) || 'selection',
      messages: captureMessages(record.messages),
      draft: textOf(record.draft),
      captureMs: typeof record.capture_ms === 'number' ? record.capture_ms : 0,
    };

    if (typeof record.screenshot === 'string' && record.screenshot !== '' && cloudOcrOn()) {
      this.closeSession('new_request');
      this.set({ suppressed: true, variants: [], error: null, loading: true, fieldNote: 'recognizing' });
      const started = this.services.now();
      let recognized: RecognizedMessage[] | null = null;
      try {
        recognized = await this.services.recognizeChatImage(record.screenshot, capture.app, signal);
      } catch {
        recognized = null;
      }
      if (this.stopped || generation !== this.summonGeneration || signal.aborted) return;
      const incoming = recognized ? lastIncomingBlock(recognized) : '';
      track('cloud_ocr', {
        host_app: capture.hostApp, ok: incoming !== '', ms: this.services.now() - started,
        messages: recognized?.length ?? 0, code: recognized === null ? 'failed' : incoming ? 'ok' : 'no_incoming',
      });
      if (incoming !== '' && recognized) {
        capture.context = incoming;
        capture.messages = recognized.slice(-12).map((m) => ({ role: m.role === 'me' ? 'me' : 'them', text: m.text }));
        capture.mode = 'cloud_ocr';
      }
    }

    track('context_captured', {
      host_app: capture.hostApp, platform: platform(), source: capture.mode, messages: capture.messages.length,
      has_reply_to: !blank(capture.context), has_draft: !blank(capture.draft),
      app: capture.app.replace(/\s+/g, '_').slice(0, 32), ms: capture.captureMs,
    });

    const noteText = lastLine(capture.context);
    this.closeSession('new_request');
    this.request = {
      ...this.request, hostApp: capture.hostApp, mode: requestMode(capture.mode), messages: capture.messages,
      draft: capture.draft, originalDraft: capture.draft,
    };
    const withText = !blank(capture.context) || !blank(capture.draft);
    let aboutMe = false;
    if (withText && shouldAskAboutMe()) {
      markAsked(false);
      aboutMe = true;
    }
    this.summonStart = this.services.now();
    this.set({
      fieldNote: noteText ? { mode: capture.mode, text: noteText } : null,
      needScreen: capture.mode === 'need_screen', notice: capture.mode === 'protected',
      renderGeneration: this.state.renderGeneration + 1, pasteNote: null, aboutMe, lastOwnText: '',
      defaultTone: capture.tone, suppressed: false, scenarioId: activeScenario()?.id ?? '',
    });
    this.requestVariants(capture.context, capture.tone, capture.app, {
      draft: capture.draft !== '' ? capture.draft : undefined,
    });
  }

  // ── requests ──────────────────────────────────────────────────────────────────────────────

  requestVariants(
    context: string, tone: string, app: string,
    options: { draft?: string; customTone?: string; customToneName?: string } = {},
  ): void {
    const draft = options.draft ?? (isImproveMode(this.request.mode) ? this.request.draft : '');
    this.request = {
      ...this.request, context, tone, app, draft, customTone: options.customTone ?? '',
      customToneName: options.customTone ? options.customToneName ?? '' : '',
    };
    const expected = variantCount();
    this.historyId = null;
    this.completeTexts = [];
    this.controller?.abort();
    this.closeSession('new_request');
    const base = {
      expected, ownText: null, selected: 0, variants: [], summary: null, mode: this.request.mode, tone,
      customToneName: this.request.customToneName, hasText: !blank(context) || !blank(draft),
    };
    if (blank(context) && blank(draft)) {
      this.set({ ...base, loading: false, error: errorFor('empty') });
      return;
    }
    const controller = new AbortController();
    this.controller = controller;
    const signal = controller.signal;
    this.set({ ...base, error: null, loading: true });
    const request = this.request;
    this.session = { tone, hostApp: request.hostApp, at: this.services.now(), firstAt: 0, open: true };
    track('suggest_requested', {
      tone, source: 'selection', has_profile: true, has_traits: Object.keys(effectiveTraits()).length > 0,
      has_samples: loadStyleSamples().length > 0, app: 'desktop', host_app: request.hostApp, platform: platform(),
    });
    const improve = isImproveMode(request.mode);
    const live = () => !signal.aborted && this.controller === controller;
    const callbacks: SuggestCallbacks = {
      onContext: (summary) => {
        if (live()) this.set({ summary });
      },
      onDelta: (index, piece) => {
        if (!live()) return;
        const variants = this.state.variants.slice();
        while (variants.length <= index) variants.push({ text: '', done: false });
        variants[index] = { text: variants[index].text + piece, done: false };
        this.set({ variants });
      },
      onVariant: (index, text) => {
        if (!live()) return;
        if (this.session.open && this.session.firstAt === 0) this.session.firstAt = this.services.now();
        this.completeTexts[index] = text;
        const variants = this.state.variants.slice();
        while (variants.length <= index) variants.push({ text: '', done: false });
        variants[index] = { text, done: true };
        this.set({ variants });
      },
      onDone: () => {
        if (!live()) return;
        const now = this.services.now();
        const complete = this.state.variants.filter((v) => v.done).map((v) => v.text);
        track('suggest_shown', {
          host_app: request.hostApp, tone, n: complete.length,
          ttfv_ms: this.session.firstAt ? this.session.firstAt - this.session.at : 0, total_ms: now - this.session.at,
        });
        this.set({ loading: false });
        this.historyId = addHistory({
          app: request.app, mode: request.mode, context: request.context,
          tone: request.customToneName || toneName(tone) || tone,
          ...(request.draft !== '' ? { draft: request.draft } : {}), variants: complete,
        });
        countUse();
      },
      onError: (code) => {
        if (!live()) return;
        this.session.open = false;
        track('suggest_failed', { host_app: request.hostApp, tone, code });
        const reopen = request.draft !== '' && request.draft === this.state.lastOwnText;
        this.set({ loading: false, summary: null, error: errorFor(code), ...(reopen ? { ownText: request.draft } : {}) });
      },
    };
    void this.services
      .suggest(
        {
          context: improve ? '' : context, draft, tone, app,
          customTone: improve ? IMPROVE_INSTRUCTION : request.customTone, messages: request.messages,
        },
        callbacks,
        signal,
      )
      .catch(() => callbacks.onError('server'));
  }

  private rerequest(overrides: { customTone?: string; customToneName?: string; tone?: string } = {}): void {
    const own = this.state.ownText ?? '';
    const draft = !blank(own) ? own : this.request.draft;
    if (blank(this.request.context) && blank(draft)) return;
    this.requestVariants(this.request.context, overrides.tone ?? this.request.tone, this.request.app, {
      draft,
      customTone: overrides.customTone ?? this.request.customTone,
      customToneName: overrides.customToneName ?? this.request.customToneName,
    });
  }

  retry(): void {
    this.requestVariants(this.request.context, this.request.tone, this.request.app, {
      draft: this.request.draft, customTone: this.request.customTone, customToneName: this.request.customToneName,
    });
  }

  onRetrySummon(): void {
    if (this.state.error?.retry && !this.state.suppressed && !this.state.loading) this.retry();
  }

  /** A tone list value: "tone:" + built-in id or "custom:" + the custom tone's name. */
  chooseTone(value: string): void {
    if (value.startsWith('tone:')) {
      this.rerequest({ tone: value.slice(5), customTone: '', customToneName: '' });
    } else if (value.startsWith('custom:')) {
      const custom = loadCustomTones().find((t) => t.name === value.slice(7));
      if (custom) this.rerequest({ customTone: custom.prompt, customToneName: custom.name });
    }
  }

  chooseScenario(id: string): void {
    setActiveScenario(id);
    this.set({ scenarioId: activeScenario()?.id ?? '', renderGeneration: this.state.renderGeneration + 1 });
    this.rerequest();
  }

  // ── the user's choice ─────────────────────────────────────────────────────────────────────

  async pick(index: number, own?: string): Promise<void> {
    const text = own ?? (this.state.variants[index]?.done ? this.state.variants[index].text : null);
    if (text === null || this.state.pasteInFlight || this.state.suppressed) return;
    this.set({ pasteInFlight: true });
    this.controller?.abort();
    if (this.state.loading) this.set({ loading: false });
    if (this.session.open) {
      this.session.open = false;
      track('variant_picked', {
        host_app: this.session.hostApp, tone: this.session.tone, index, len: text.length,
        ms_to_pick: this.services.now() - this.session.at,
      });
    }
    if (activeScenario() === null && (this.state.variants.length > 1 || index === OWN_INDEX)) learnStyleFromText(text);
    markPicked(this.historyId, index, text);
    try {
      const answer = await invokeCommand('paste', {
        text,
        auto: autoPasteOn(),
        expectedSelection: this.request.mode === 'improve' ? this.request.context : null,
        expectedDraft: this.request.mode === 'improve_draft' ? this.request.originalDraft : null,
      });
      track('variant_inserted', { host_app: this.request.hostApp, platform: platform(), index, result: answer });
      if (answer === 'copied_manual') this.set({ pasteNote: 'manual' });
      else if (answer === 'paste_unverified') this.set({ pasteNote: 'unverified' });
    } catch (failure) {
      const message = typeof failure === 'string' && failure !== '' ? failure : PASTE_FAILED;
      this.set({ error: { text: message, retry: false, access: false, copy: text } });
    } finally {
      this.set({ pasteInFlight: false });
    }
  }

  async copyAnswer(text: string): Promise<void> {
    try {
      await invokeCommand('paste', { text, auto: false, expectedSelection: null, expectedDraft: null });
      this.set({ error: null, pasteNote: 'manual' });
    } catch {
      this.set({ error: { text: COPY_FAILED, retry: false, access: false, copy: text } });
    }
  }

  /** A digit or Alt+digit asked for choice `index`: a variant, or the own box at the expected count. */
  takeIndex(index: number): void {
    if (index < this.state.expected) void this.pick(index);
    else if (index === this.state.expected) this.openOwn();
  }

  select(index: number): void {
    const last = this.state.variants.length - 1;
    this.set({ selected: Math.max(0, Math.min(index, last)) });
  }

  // ── own variant ───────────────────────────────────────────────────────────────────────────

  openOwn(): void {
    if (this.state.loading || this.state.needScreen) return;
    this.set({ ownText: this.state.lastOwnText });
  }

  closeOwn(): void {
    this.set({ ownText: null });
  }

  setOwnText(text: string): void {
    this.set({ ownText: text, lastOwnText: text });
  }

  rewriteOwn(): void {
    const own = this.state.ownText ?? '';
    if (blank(own)) return;
    this.requestVariants(this.request.context, this.request.tone, this.request.app, {
      draft: own, customTone: this.request.customTone, customToneName: this.request.customToneName,
    });
  }

  pasteOwn(): void {
    const own = (this.state.ownText ?? '').trim();
    if (own === '') return;
    void this.pick(OWN_INDEX, own);
  }

  // ── dismissal ─────────────────────────────────────────────────────────────────────────────

  escape(): void {
    if (this.state.notice) {
      void invokeCommand('hide_notice').catch(() => undefined);
      return;
    }
    if (this.state.ownText !== null) {
      this.closeOwn();
      return;
    }
    this.dismiss('escape');
  }

  close(): void {
    this.dismiss('closed');
  }

  private dismiss(reason: string): void {
    this.controller?.abort();
    this.closeSession(reason);
    if (this.state.loading) this.set({ loading: false });
    void invokeCommand('hide_popup').catch(() => undefined);
  }

  onBlur(): void {
    if (this.state.suppressed || this.state.pasteInFlight) return;
    if (this.services.now() - this.summonStart < BLUR_GRACE_MS) return;
    this.controller?.abort();
    this.closeSession('blur');
    this.set({ suppressed: true, loading: false });
  }

  onSecureField(): void {
    this.controller?.abort();
    this.closeSession('new_request');
    this.set({ suppressed: false, notice: true, loading: false, renderGeneration: this.state.renderGeneration + 1 });
  }

  hideNotice(): void {
    void invokeCommand('hide_notice').catch(() => undefined);
  }

  /** Opens a page of the settings window and leaves the pop-up ("new-scenario", "about"). */
  openSettings(page: string): void {
    this.controller?.abort();
    this.closeSession('settings');
    this.set({ suppressed: true, loading: false });
    void hideWindow().catch(() => undefined);
    void invokeCommand('show_setup', { page }).catch(() => undefined);
  }

  aboutMeOpen(): void {
    markAsked(false);
    track('ask_about_me', { action: 'open' });
    this.set({ aboutMe: false });
    this.openSettings('about');
  }

  aboutMeDecline(): void {
    markAsked(true);
    track('ask_about_me', { action: 'decline' });
    this.set({ aboutMe: false });
  }

  requestScreen(): void {
    void invokeCommand('request_screen').catch(() => undefined);
  }

  openAccessSettings(): void {
    void invokeCommand('open_accessibility_settings').catch(() => undefined);
  }

  private closeSession(reason: string): void {
    if (!this.session.open) return;
    this.session.open = false;
    track('suggest_dismissed', {
      host_app: this.session.hostApp, tone: this.session.tone, reason, ms_open: this.services.now() - this.session.at,
    });
  }

  // ── size ──────────────────────────────────────────────────────────────────────────────────

  /**
   * Tells the native side the card's size. Resolves true when a `fit` was sent and answered, so
   * the view can check the width once the content has reflowed.
   */
  async fit(height: number): Promise<boolean> {
    const { renderGeneration, suppressed, look } = this.state;
    if (renderGeneration <= 0 || suppressed) return false;
    const width = look === 'compact' ? 460 : 380;
    const rounded = Math.ceil(height);
    const key = `${renderGeneration}:${width}:${rounded}`;
    if (key === this.fitKey) return false;
    this.fitKey = key;
    try {
      await invokeCommand('fit', { height: rounded, width, above: look === 'compact' });
      return true;
    } catch {
      if (this.fitKey === key) this.fitKey = '';
      return false;
    }
  }
}
