// The onboarding's training chat: a mock messenger in the chosen scenario's look where the user
// accepts the grey suggestion with Tab and picks a reply from the variants, on prepared dialogues.
// Nothing here calls the service.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { invokeCommand } from '../../../commands';
import { toneLabelsForRole } from '../../../personal/profile';
import type { WritingScenario } from '../../../personal/scenarios';
import { VOICES, applyVoice } from '../../../personal/voice';
import { trackEvent } from '../../../service/analytics';
import { KEYS, readText, writeText } from '../../../service/storage';
import { readPopupLook, variantIndexFromKey, variantKeyLabel, type PopupLook } from '../../popup/look';
import {
  DRAFT_LIMIT,
  EMOJI,
  GHOST_DELAY_MS,
  HINT_FADE_MS,
  READ_AFTER_MS,
  SKINS,
  TYPING_START_MS,
  blocks,
  chatsFor,
  classifyReply,
  clock,
  composerPlaceholder,
  dateSeparator,
  hintFor,
  listTime,
  skinFor,
  toggleList,
  toggleMarker,
  turnAt,
  typingMs,
  type Chat,
  type Edit,
  type HeaderIcon,
  type Span,
} from './logic';
import './training.css';

export const TRY_TEXTS = {
  skip: 'Пропустить пробу',
  next: 'Теперь в своём чате',
  saving: 'Сохраняем…',
  saveFailed: 'Не удалось сохранить настройки. Попробуйте ещё раз.',
} as const;

interface Line {
  from: 'in' | 'out';
  text: string;
  at: number;
  attachment?: string;
  quote?: string;
}

interface Conversation {
  lines: Line[];
  path: number[];
  pending: boolean;
  typing: boolean;
  read: boolean;
  unread: number;
  openedAt: number;
}

interface Composer {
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

const FRESH_COMPOSER: Composer = {
  draft: '',
  picked: null,
  assistantOpen: false,
  ghost: true,
  ghostReady: false,
  attachment: null,
  quoting: false,
  reaction: null,
  bookmarked: null,
};

function freshConversation(chat: Chat, now: number): Conversation {
  return {
    lines: chat.lines.map((l) => ({ from: l.from, text: l.text, at: now - l.minutesAgo * 60_000 })),
    path: [],
    pending: false,
    typing: false,
    read: true,
    unread: chat.unread ?? 0,
    openedAt: now,
  };
}

/** The tone the chat saves: the onboarding's, else the default one, when the role knows it. */
export function trainingTone(roleId: string): string {
  const tone = readText(KEYS.onboardingTone) ?? readText(KEYS.defaultTone) ?? 'confident';
  return Object.hasOwn(toneLabelsForRole(roleId), tone) ? tone : 'confident';
}

export interface TrainingChatProps {
  scenario: WritingScenario;
  roleId: string;
  onBack: () => void;
  onNext: () => void;
  progress: ReactNode;
}

export default function TrainingChat({ scenario, roleId, onBack, onNext, progress }: TrainingChatProps) {
  const skin = skinFor(scenario.kind);
  const chats = useMemo(() => chatsFor(scenario.kind), [scenario.kind]);
  const [now, setNow] = useState(() => Date.now());
  const [active, setActive] = useState(chats[0].id);
  const [conversations, setConversations] = useState<Record<string, Conversation>>(() => {
    const start = Date.now();
    return Object.fromEntries(chats.map((c) => [c.id, { ...freshConversation(c, start), unread: c.id === chats[0].id ? 0 : (c.unread ?? 0) }]));
  });
  const [composers, setComposers] = useState<Record<string, Composer>>(() => Object.fromEntries(chats.map((c) => [c.id, FRESH_COMPOSER])));
  const [composerFocused, setComposerFocused] = useState(false);
  const [sentDemo, setSentDemo] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const [look, setLook] = useState<PopupLook>(readPopupLook);
  const [sidebar, setSidebar] = useState(180);
  const [popover, setPopover] = useState<{ line: number; kind: 'react' | 'more' } | null>(null);
  const [emojiOpen, setEmojiOpen] = useState(false);
  const timers = useRef(new Map<string, Set<ReturnType<typeof setTimeout>>>());
  const textareaRef = useRef<HTMLTextAreaElement>(null);
  const chatAreaRef = useRef<HTMLDivElement>(null);
  const frameRef = useRef<HTMLDivElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const lastIncomingRef = useRef<HTMLDivElement>(null);
  const [panelMax, setPanelMax] = useState(260);

  const activeRef = useRef(active);
  activeRef.current = active;
  const chat = chats.find((c) => c.id === active) ?? chats[0];
  const conv = conversations[chat.id];
  const comp = composers[chat.id];
  const voiceName = VOICES.find((v) => v.id === scenario.voice)?.name ?? '';
  const label = scenario.name + ' · ' + voiceName;

  const later = useCallback((chatId: string, ms: number, run: () => void) => {
    let set = timers.current.get(chatId);
    if (!set) timers.current.set(chatId, (set = new Set()));
    const handle = setTimeout(() => {
      set!.delete(handle);
      run();
    }, ms);
    set.add(handle);
  }, []);

  const cancelTimers = useCallback((chatId: string) => {
    for (const handle of timers.current.get(chatId) ?? []) clearTimeout(handle);
    timers.current.delete(chatId);
  }, []);

  useEffect(() => {
    const all = timers.current;
    return () => {
      for (const set of all.values()) for (const handle of set) clearTimeout(handle);
      all.clear();
    };
  }, []);

  useEffect(() => {
    const onLook = () => setLook(readPopupLook());
    window.addEventListener('popup-look-changed', onLook);
    window.addEventListener('storage', onLook);
    return () => {
      window.removeEventListener('popup-look-changed', onLook);
      window.removeEventListener('storage', onLook);
    };
  }, []);

  const updateConv = (chatId: string, change: (c: Conversation) => Conversation) =>
    setConversations((all) => ({ ...all, [chatId]: change(all[chatId]) }));
  const updateComp = (chatId: string, change: (c: Composer) => Composer) =>
    setComposers((all) => ({ ...all, [chatId]: change(all[chatId]) }));

  const turn = conv.pending ? null : turnAt(chat.turn, conv.path);
  const offered = turn ? turn.replies.map((r) => applyVoice(r, scenario.voice)) : [];
  const finished = chat.turn !== undefined && turn === null && !conv.pending;
  const variantsOpen = comp.assistantOpen && turn !== null;
  const ghostEligible = comp.ghost && comp.draft === '' && turn !== null && !variantsOpen;
  const ghostVisible = ghostEligible && composerFocused;

  // The grey suggestion gets ready a moment after it shows.
  useEffect(() => {
    if (!ghostVisible || comp.ghostReady) return;
    const chatId = chat.id;
    const handle = setTimeout(() => updateComp(chatId, (c) => ({ ...c, ghostReady: true })), GHOST_DELAY_MS);
    return () => clearTimeout(handle);
  }, [ghostVisible, comp.ghostReady, chat.id]);

  // The variants panel may use the space above the last incoming message.
  useEffect(() => {
    if (!variantsOpen) return;
    const area = chatAreaRef.current?.getBoundingClientRect();
    const last = lastIncomingRef.current?.getBoundingClientRect();
    if (area && last) setPanelMax(Math.max(120, last.top - area.top - 8));
  }, [variantsOpen, chat.id]);

  const otherWaiting = chats.find((c) => {
    if (c.id === chat.id || c.saved) return false;
    const other = conversations[c.id];
    return !other.pending && turnAt(c.turn, other.path) !== null;
  });

  const hint = hintFor({
    saved: chat.saved === true,
    pending: conv.pending,
    ghostEligible,
    ghostVisible,
    ghostReady: comp.ghostReady,
    rounds: conv.path.length,
    variantsOpen,
    picked: comp.picked !== null,
    hasTurn: turn !== null,
    finished,
    otherRecipient: otherWaiting?.recipient ?? null,
  });

  const focusComposer = () => {
    textareaRef.current?.focus();
    setTimeout(() => textareaRef.current?.focus(), 0);
  };

  const pick = (index: number, source: 'list' | 'ghost') => {
    if (!turn || index < 0 || index >= offered.length) return;
    trackEvent('onboarding_reply_picked', { kind: scenario.kind, voice: scenario.voice, index, source, chat: chat.id, round: conv.path.length });
    updateComp(chat.id, (c) => ({ ...c, picked: index, draft: offered[index], assistantOpen: false, ghost: source === 'ghost' ? false : c.ghost }));
    focusComposer();
  };

  const send = () => {
    const text = comp.draft.trim();
    if (text === '' && !comp.attachment) return;
    const chatId = chat.id;
    const pickedText = comp.picked !== null ? (offered[comp.picked] ?? null) : null;
    const branch = classifyReply(text, comp.picked, pickedText);
    const sentAt = Date.now();
    const quoted = comp.quoting ? [...conv.lines].reverse().find((l) => l.from === 'in')?.text : undefined;
    const current = turn;
    updateConv(chatId, (c) => ({
      ...c,
      lines: [...c.lines, { from: 'out', text, at: sentAt, attachment: comp.attachment ?? undefined, quote: quoted }],
      read: chat.saved === true,
      pending: current !== null ? true : c.pending,
      path: current !== null ? [...c.path, branch] : c.path,
    }));
    trackEvent('onboarding_demo_sent', {
      prepared_example: true,
      kind: scenario.kind,
      chat: chatId,
      round: conv.path.length,
      edited: comp.picked === null || text !== pickedText,
    });
    updateComp(chatId, (c) => ({ ...c, draft: '', picked: null, attachment: null, quoting: false, assistantOpen: false }));
    setNow(sentAt);
    if (!chat.saved) later(chatId, READ_AFTER_MS, () => updateConv(chatId, (c) => ({ ...c, read: true })));
    if (current === null) return;
    setSentDemo(true);
    const answer = current.answers[branch];
    later(chatId, TYPING_START_MS, () => updateConv(chatId, (c) => ({ ...c, typing: true })));
    later(chatId, TYPING_START_MS + typingMs(answer), () => {
      const at = Date.now();
      setNow(at);
      const elsewhere = activeRef.current !== chatId;
      updateConv(chatId, (c) => ({
        ...c,
        lines: [...c.lines, { from: 'in', text: answer, at }],
        pending: false,
        typing: false,
        unread: elsewhere ? c.unread + 1 : c.unread,
      }));
      updateComp(chatId, (c) => ({ ...c, ghost: true, ghostReady: false, picked: null }));
    });
  };

  const reset = () => {
    cancelTimers(chat.id);
    const at = Date.now();
    setNow(at);
    updateConv(chat.id, () => ({ ...freshConversation(chat, at), unread: 0 }));
    updateComp(chat.id, () => FRESH_COMPOSER);
  };

  const open = (chatId: string) => {
    setActive(chatId);
    setPopover(null);
    setEmojiOpen(false);
    updateConv(chatId, (c) => ({ ...c, unread: 0, openedAt: Date.now() }));
    focusComposer();
  };

  const applyEdit = (edit: Edit | null) => {
    if (!edit) return;
    updateComp(chat.id, (c) => ({ ...c, draft: edit.value }));
    requestAnimationFrame(() => textareaRef.current?.setSelectionRange(edit.start, edit.end));
  };

  const onComposerKey = (event: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    const ta = event.currentTarget;
    const plain = !event.altKey && !event.ctrlKey && !event.metaKey;
    if (ghostVisible && plain && ((event.key === 'Tab' && !event.shiftKey) || event.key === 'ArrowRight')) {
      // Tab never leaves the field while the suggestion shows, ready or not.
      if (event.key === 'Tab' || comp.ghostReady) event.preventDefault();
      if (comp.ghostReady) pick(0, 'ghost');
      return;
    }
    if (ghostVisible && event.key === 'Escape') {
      event.preventDefault();
      updateComp(chat.id, (c) => ({ ...c, ghost: false }));
      return;
    }
    if (event.key === 'Enter' && !event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey) {
      event.preventDefault();
      send();
      return;
    }
    const edit: Edit = { value: ta.value, start: ta.selectionStart, end: ta.selectionEnd };
    if (event.ctrlKey && !event.altKey && !event.metaKey) {
      const key = event.key.toLowerCase();
      if (!event.shiftKey && (event.code === 'KeyB' || key === 'b')) {
        event.preventDefault();
        applyEdit(toggleMarker(edit, '**'));
      } else if (!event.shiftKey && (event.code === 'KeyI' || key === 'i')) {
        event.preventDefault();
        applyEdit(toggleMarker(edit, '_'));
      } else if (event.shiftKey && event.code === 'Digit8') {
        event.preventDefault();
        applyEdit(toggleList(edit));
      }
    }
  };

  // Digits pick a variant and Esc closes the panel while it is open.
  useEffect(() => {
    if (!variantsOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        updateComp(chat.id, (c) => ({ ...c, assistantOpen: false }));
        return;
      }
      const index = variantIndexFromKey(event, offered.length);
      if (index === null) return;
      event.preventDefault();
      pick(index, 'list');
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });

  // A press outside an open popover, or Esc, closes it.
  useEffect(() => {
    if (!popover && !emojiOpen) return;
    const onDown = (event: PointerEvent) => {
      if ((event.target as Element | null)?.closest?.('.tc-popover, .tc-pop-trigger')) return;
      setPopover(null);
      setEmojiOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        setPopover(null);
        setEmojiOpen(false);
      }
    };
    document.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [popover, emojiOpen]);

  // Auto-growing composer.
  useEffect(() => {
    const ta = textareaRef.current;
    if (!ta) return;
    ta.style.height = 'auto';
    ta.style.height = Math.min(ta.scrollHeight, 96) + 'px';
  }, [comp.draft, chat.id]);

  const insertEmoji = (emoji: string) => {
    const ta = textareaRef.current;
    const start = ta?.selectionStart ?? comp.draft.length;
    const end = ta?.selectionEnd ?? comp.draft.length;
    const value = comp.draft.slice(0, start) + emoji + comp.draft.slice(end);
    setEmojiOpen(false);
    if (value.length > DRAFT_LIMIT) return;
    applyEdit({ value, start: start + emoji.length, end: start + emoji.length });
    focusComposer();
  };

  const startResize = (event: React.PointerEvent<HTMLDivElement>) => {
    const frame = frameRef.current;
    if (!frame) return;
    event.preventDefault();
    const left = frame.getBoundingClientRect().left;
    const move = (e: PointerEvent) => {
      const total = frame.getBoundingClientRect().width;
      const widest = Math.max(52, Math.min(180, total - 240));
      setSidebar(Math.round(Math.min(widest, Math.max(52, e.clientX - left))));
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const next = async () => {
    setSaving(true);
    setError('');
    const tone = trainingTone(roleId);
    try {
      await invokeCommand('set_default_tone', { tone });
      writeText(KEYS.defaultTone, tone);
      if (!sentDemo) trackEvent('onboarding_skip', { step: 'try' });
      onNext();
    } catch {
      setError(TRY_TEXTS.saveFailed);
      setSaving(false);
    }
  };

  const lastIncoming = conv.lines.reduce((found, l, i) => (l.from === 'in' ? i : found), -1);
  const appName = skin === 'mattermost' ? 'Mattermost' : SKINS[skin].app;

  return (
    <div className="st-page tc-step">
      <div className="st-scroll tc-scroll">
        <button type="button" className="st-text-button ob-back" onClick={onBack}>
          ← Назад
        </button>
        <div className={`tc tc-${skin}`} ref={frameRef} aria-label={'Учебный чат · ' + appName} role="region">
          {skin === 'mattermost' && (
            <div className="tc-rail" aria-hidden="true">
              <span className="tc-rail-team">VD</span>
              {chats.map((c) => (
                <Avatar key={c.id} chat={c} size={28} />
              ))}
            </div>
          )}
          <nav className="tc-list" style={{ width: sidebar }} aria-label="Чаты">
            <div className="tc-list-app">{appName}</div>
            {chats.map((c) => {
              const cv = conversations[c.id];
              const last = cv.lines[cv.lines.length - 1];
              return (
                <button
                  key={c.id}
                  type="button"
                  className={'tc-item' + (c.id === chat.id ? ' tc-item-active' : '')}
                  aria-current={c.id === chat.id ? 'true' : undefined}
                  onClick={() => open(c.id)}
                  title={c.name}
                >
                  <Avatar chat={c} size={36} />
                  <span className="tc-item-body">
                    <span className="tc-item-top">
                      <span className="tc-item-name">{c.name}</span>
                      {last && <span className="tc-item-time">{listTime(last.at, now)}</span>}
                    </span>
                    <span className="tc-item-bottom">
                      <span className="tc-item-last">{cv.typing ? 'печатает…' : (last?.text ?? '')}</span>
                      {cv.unread > 0 && <span className="tc-badge">{cv.unread}</span>}
                    </span>
                  </span>
                </button>
              );
            })}
          </nav>
          <div className="tc-resize" role="separator" aria-orientation="vertical" aria-label="Ширина списка чатов" onPointerDown={startResize} />
          <section className="tc-chat" ref={chatAreaRef}>
            <header className="tc-head">
              <Avatar chat={chat} size={32} />
              <span className="tc-head-text">
                <span className="tc-head-name">{chat.name}</span>
                <span className="tc-head-status">{conv.typing ? 'печатает…' : chat.saved ? 'заметки' : 'в сети'}</span>
              </span>
              <span className="tc-head-icons" aria-hidden="true">
                {(skin === 'mattermost' ? (['search', 'more'] as HeaderIcon[]) : SKINS[skin].icons).map((icon) => (
                  <Icon key={icon} name={icon} />
                ))}
              </span>
            </header>
            <div className="tc-messages">
              {conv.lines.map((line, i) => (
                <div key={i}>
                  {(i === 0 || dateSeparator(conv.lines[i - 1].at, now) !== dateSeparator(line.at, now)) && (
                    <div className="tc-date">
                      <span>{dateSeparator(line.at, now)}</span>
                    </div>
                  )}
                  <div
                    className={'tc-line tc-' + line.from + (comp.bookmarked === i ? ' tc-bookmarked' : '')}
                    ref={i === lastIncoming ? lastIncomingRef : undefined}
                  >
                    <div className="tc-bubble">
                      {line.quote && <div className="tc-quote">{line.quote}</div>}
                      {line.text && <MessageText text={line.text} />}
                      {line.attachment && <div className="tc-attachment">📎 {line.attachment}</div>}
                      <span className="tc-meta">
                        {clock(line.at)}
                        {line.from === 'out' && <span className={'tc-ticks' + (i === conv.lines.length - 1 && !conv.read ? '' : ' tc-read')}>{i === conv.lines.length - 1 && !conv.read ? '✓' : '✓✓'}</span>}
                      </span>
                    </div>
                    {line.from === 'in' && (
                      <div className="tc-actions">
                        <button type="button" className="tc-action tc-pop-trigger" aria-label="Добавить реакцию" onClick={() => setPopover(popover?.line === i && popover.kind === 'react' ? null : { line: i, kind: 'react' })}>
                          ☺
                        </button>
                        <button
                          type="button"
                          className="tc-action"
                          aria-label="Ответить"
                          onClick={() => {
                            updateComp(chat.id, (c) => ({ ...c, quoting: true }));
                            focusComposer();
                          }}
                        >
                          ↩
                        </button>
                        <button type="button" className="tc-action tc-pop-trigger" aria-label="Ещё" onClick={() => setPopover(popover?.line === i && popover.kind === 'more' ? null : { line: i, kind: 'more' })}>
                          ⋯
                        </button>
                        {popover?.line === i && popover.kind === 'react' && (
                          <div className="tc-popover" role="menu">
                            {EMOJI.map((e) => (
                              <button
                                key={e}
                                type="button"
                                role="menuitem"
                                onClick={() => {
                                  updateComp(chat.id, (c) => ({ ...c, reaction: c.reaction?.line === i && c.reaction.emoji === e ? null : { line: i, emoji: e } }));
                                  setPopover(null);
                                }}
                              >
                                {e}
                              </button>
                            ))}
                          </div>
                        )}
                        {popover?.line === i && popover.kind === 'more' && (
                          <div className="tc-popover" role="menu">
                            <button
                              type="button"
                              role="menuitem"
                              onClick={() => {
                                updateComp(chat.id, (c) => ({ ...c, bookmarked: c.bookmarked === i ? null : i }));
                                setPopover(null);
                              }}
                            >
                              {comp.bookmarked === i ? 'Убрать из сохранённых' : 'Сохранить сообщение'}
                            </button>
                          </div>
                        )}
                      </div>
                    )}
                  </div>
                  {comp.reaction?.line === i && (
                    <div className={'tc-reaction tc-' + line.from}>
                      <span>
                        {comp.reaction.emoji} 1
                      </span>
                    </div>
                  )}
                </div>
              ))}
              {conv.typing && (
                <div className="tc-line tc-in">
                  <div className="tc-bubble tc-typing" aria-label="печатает…">
                    <i />
                    <i />
                    <i />
                  </div>
                </div>
              )}
            </div>
            {variantsOpen && (
              <div className={'tc-variants tc-variants-' + look} style={{ maxHeight: panelMax }} role="group" aria-label="Варианты ответа">
                {look === 'classic' && (
                  <div className="tc-variants-bar">
                    <span aria-hidden="true">•••</span>
                    <span className="tc-variants-label">{label}</span>
                    <button type="button" className="tc-variants-close" aria-label="Закрыть Vuvodidizo" title="Закрыть · Esc" onClick={() => updateComp(chat.id, (c) => ({ ...c, assistantOpen: false }))}>
                      ×
                    </button>
                  </div>
                )}
                {look === 'compact' && (
                  <button type="button" className="tc-variants-close tc-variants-close-compact" aria-label="Закрыть Vuvodidizo" title="Закрыть · Esc" onClick={() => updateComp(chat.id, (c) => ({ ...c, assistantOpen: false }))}>
                    ×
                  </button>
                )}
                {offered.map((text, i) => (
                  <button key={i} type="button" className="tc-variant" onClick={() => pick(i, 'list')}>
                    <span className="tc-variant-key">{variantKeyLabel(look, i)}</span>
                    <span className="tc-variant-text">{text}</span>
                    {look === 'classic' && <span className="tc-variant-enter" aria-hidden="true">↵</span>}
                  </button>
                ))}
                {look === 'compact' && <div className="tc-variants-label">{label}</div>}
              </div>
            )}
            <div className="tc-assist">
              {finished ? (
                <button type="button" className="tc-assist-button" onClick={reset}>
                  Ещё раз
                </button>
              ) : (
                turn !== null &&
                !variantsOpen && (
                  <button
                    type="button"
                    className="tc-assist-button"
                    onClick={() => {
                      updateComp(chat.id, (c) => ({ ...c, assistantOpen: true }));
                    }}
                  >
                    <span aria-hidden="true">•••</span> {comp.picked !== null ? 'Другой ответ' : 'Показать ответы'}
                  </button>
                )
              )}
            </div>
            {comp.quoting && (
              <div className="tc-quoting">
                <span>{[...conv.lines].reverse().find((l) => l.from === 'in')?.text}</span>
                <button type="button" aria-label="Не отвечать на сообщение" onClick={() => updateComp(chat.id, (c) => ({ ...c, quoting: false }))}>
                  ×
                </button>
              </div>
            )}
            {comp.attachment && (
              <div className="tc-quoting">
                <span>📎 {comp.attachment}</span>
                <button type="button" onClick={() => updateComp(chat.id, (c) => ({ ...c, attachment: null }))}>
                  Убрать файл
                </button>
              </div>
            )}
            <div className="tc-composer">
              <button type="button" className="tc-tool" aria-label="Прикрепить файл" onClick={() => fileRef.current?.click()}>
                <Icon name="clip" />
              </button>
              <input
                ref={fileRef}
                type="file"
                hidden
                onChange={(e) => {
                  const name = e.currentTarget.files?.[0]?.name;
                  e.currentTarget.value = '';
                  if (name) updateComp(chat.id, (c) => ({ ...c, attachment: name }));
                }}
              />
              <div className="tc-field">
                <textarea
                  ref={textareaRef}
                  rows={1}
                  value={comp.draft}
                  maxLength={DRAFT_LIMIT}
                  aria-label={'Сообщение ' + chat.recipient}
                  placeholder={ghostVisible ? '' : composerPlaceholder(skin, chat)}
                  onFocus={() => setComposerFocused(true)}
                  onBlur={() => setComposerFocused(false)}
                  onChange={(e) => {
                    const value = e.currentTarget.value.slice(0, DRAFT_LIMIT);
                    updateComp(chat.id, (c) => ({ ...c, draft: value }));
                  }}
                  onKeyDown={onComposerKey}
                />
                {ghostVisible && (
                  <div className="tc-ghost" aria-hidden="true" data-ready={comp.ghostReady}>
                    {comp.ghostReady ? (
                      <>
                        {offered[0]} <span className="st-kbd tc-ghost-kbd">Tab</span>
                      </>
                    ) : (
                      'Готовлю ответ…'
                    )}
                  </div>
                )}
              </div>
              <span className="tc-emoji-wrap">
                <button type="button" className="tc-tool tc-pop-trigger" aria-label="Вставить эмодзи" aria-expanded={emojiOpen} onClick={() => setEmojiOpen((o) => !o)}>
                  ☺
                </button>
                {emojiOpen && (
                  <div className="tc-popover tc-emoji" role="menu">
                    {EMOJI.map((e) => (
                      <button key={e} type="button" role="menuitem" onClick={() => insertEmoji(e)}>
                        {e}
                      </button>
                    ))}
                  </div>
                )}
              </span>
              <button type="button" className="tc-send" aria-label="Отправить в учебный чат" disabled={comp.draft.trim() === '' && !comp.attachment} onClick={send}>
                <Icon name="send" />
              </button>
            </div>
          </section>
        </div>
        <Hint hint={hint} />
      </div>
      <footer className="st-footer ob-footer">
        {error && (
          <p className="st-error ob-message" role="alert">
            {error}
          </p>
        )}
        {progress}
        <button type="button" className="st-primary" disabled={saving} onClick={() => void next()}>
          {saving ? TRY_TEXTS.saving : sentDemo ? (
            <>
              {TRY_TEXTS.next} <span aria-hidden="true">→</span>
            </>
          ) : (
            TRY_TEXTS.skip
          )}
        </button>
      </footer>
    </div>
  );
}

function Hint({ hint }: { hint: ReturnType<typeof hintFor> }) {
  const [shown, setShown] = useState(hint);
  const [fading, setFading] = useState(false);
  useEffect(() => {
    if (hint?.text === shown?.text) return;
    setFading(true);
    const handle = setTimeout(() => {
      setShown(hint);
      setFading(false);
    }, HINT_FADE_MS);
    return () => clearTimeout(handle);
  }, [hint, shown]);
  return (
    <p className={'tc-hint' + (fading ? ' tc-hint-fading' : '') + (shown?.kind === 'done' ? ' tc-hint-done' : '')} role="status" data-hint={shown?.text ?? ''}>
      {shown?.text}
      {shown?.kind === 'tab' && <span className="st-kbd">Tab</span>}
    </p>
  );
}

function MessageText({ text }: { text: string }) {
  const render = (line: Span[]) => line.map((s, i) => (s.bold ? <strong key={i}>{s.text}</strong> : s.italic ? <em key={i}>{s.text}</em> : <span key={i}>{s.text}</span>));
  return (
    <div className="tc-text">
      {blocks(text).map((b, i) =>
        b.kind === 'list' ? (
          <ul key={i}>
            {b.items.map((item, j) => (
              <li key={j}>{render(item)}</li>
            ))}
          </ul>
        ) : (
          b.lines.map((line, j) => <div key={`${i}-${j}`}>{line.length ? render(line) : '\u00a0'}</div>)
        ),
      )}
    </div>
  );
}

function Avatar({ chat, size }: { chat: Chat; size: number }) {
  const letter = chat.saved ? '🔖' : [...chat.name][0];
  return (
    <span className="tc-avatar" style={{ width: size, height: size, background: chat.tint, fontSize: size * 0.42 }} aria-hidden="true">
      {letter}
    </span>
  );
}

const ICON_PATHS: Record<HeaderIcon | 'clip' | 'send', string> = {
  search: 'M10.5 4a6.5 6.5 0 1 0 4 11.6l4.2 4.2 1.4-1.4-4.2-4.2A6.5 6.5 0 0 0 10.5 4Zm0 2a4.5 4.5 0 1 1 0 9 4.5 4.5 0 0 1 0-9Z',
  phone: 'M6.6 3.5 9 3l1.6 4-1.9 1.3a11 11 0 0 0 5 5l1.3-1.9 4 1.6-.5 2.4a2 2 0 0 1-2.1 1.6C9.6 16.4 5.6 12.4 5 5.6a2 2 0 0 1 1.6-2.1Z',
  more: 'M12 5a1.6 1.6 0 1 0 0 3.2A1.6 1.6 0 0 0 12 5Zm0 5.4a1.6 1.6 0 1 0 0 3.2 1.6 1.6 0 0 0 0-3.2Zm0 5.4a1.6 1.6 0 1 0 0 3.2 1.6 1.6 0 0 0 0-3.2Z',
  video: 'M4 7a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2v1.8l4-2.3v11l-4-2.3V17a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V7Z',
  clip: 'M16.5 6.5 9 14a1.8 1.8 0 0 0 2.5 2.5l7.6-7.6a3.5 3.5 0 0 0-5-5L6.4 11.6a5.2 5.2 0 0 0 7.4 7.4l6.2-6.2-1.4-1.4-6.2 6.2a3.2 3.2 0 0 1-4.6-4.6L15.5 5.3a1.5 1.5 0 0 1 2.2 2.2L10.1 15a.2.2 0 0 1-.2-.2l7.5-7.5-.9-.8Z',
  send: 'M3.4 20.4 21 12 3.4 3.6l-.1 6.5L15 12 3.3 13.9l.1 6.5Z',
};

function Icon({ name }: { name: keyof typeof ICON_PATHS }) {
  return (
    <svg viewBox="0 0 24 24" width="20" height="20" aria-hidden="true" className="tc-icon">
      <path d={ICON_PATHS[name]} fill="currentColor" />
    </svg>
  );
}
