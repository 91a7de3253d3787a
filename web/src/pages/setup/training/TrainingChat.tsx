// The onboarding's training chat: a mock messenger in the chosen scenario's look where the user
// accepts the grey suggestion with Tab and picks a reply from the variants, on prepared dialogues.
// Its state lives in its controller; this view lays out the chat list, the open chat and the
// variants panel, and does what needs the page: focus, sizes and the sidebar's width.
import { useEffect, useRef, useState, useSyncExternalStore, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import type { WritingScenario } from '../../../personal/scenarios';
import { variantKeyLabel } from '../../popup/look';
import { StepFooter } from '../onboarding/StepFooter';
import ComposerBar from './ComposerBar';
import { TRY_TEXTS, TrainingController, type TrainingState } from './controller';
import { SKINS, listTime, type HeaderIcon } from './logic';
import Messages from './Messages';
import { Avatar, Icon } from './parts';
import './training.css';

export interface TrainingChatProps {
  scenario: WritingScenario;
  roleId: string;
  onBack: () => void;
  onNext: () => void;
  progress: ReactNode;
}

export default function TrainingChat({ scenario, roleId, onBack, onNext, progress }: TrainingChatProps) {
  const [controller] = useState(() => new TrainingController(scenario));
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const { skin, chats, conversations, now } = state;
  const { chat, conv, turn, finished, variantsOpen, comp } = state.view;

  const textareaRef = useRef<HTMLTextAreaElement>(null);
  const chatAreaRef = useRef<HTMLDivElement>(null);
  const frameRef = useRef<HTMLDivElement>(null);
  const lastIncomingRef = useRef<HTMLDivElement>(null);
  const [sidebar, setSidebar] = useState(180);
  const [panelMax, setPanelMax] = useState(260);

  const focusComposer = () => {
    textareaRef.current?.focus();
    setTimeout(() => textareaRef.current?.focus(), 0);
  };

  // The variants panel may use the space above the last incoming message.
  useEffect(() => {
    if (!variantsOpen) return;
    const area = chatAreaRef.current?.getBoundingClientRect();
    const last = lastIncomingRef.current?.getBoundingClientRect();
    if (area && last) setPanelMax(Math.max(120, last.top - area.top - 8));
  }, [variantsOpen, chat.id]);

  // Digits pick a variant and Esc closes the panel while it is open.
  useEffect(() => {
    if (!variantsOpen) return;
    const onKey = (event: KeyboardEvent) => {
      const { taken, picked } = controller.variantsKey(event);
      if (taken) event.preventDefault();
      if (picked) {
        textareaRef.current?.focus();
        setTimeout(() => textareaRef.current?.focus(), 0);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [controller, variantsOpen]);

  // A press outside an open popover, or Esc, closes it.
  const popoverOpen = state.popover !== null || state.emojiOpen;
  useEffect(() => {
    if (!popoverOpen) return;
    const onDown = (event: PointerEvent) => {
      if ((event.target as Element | null)?.closest?.('.tc-popover, .tc-pop-trigger')) return;
      controller.closePopovers();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') controller.closePopovers();
    };
    document.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [controller, popoverOpen]);

  const startResize = (event: ReactPointerEvent<HTMLDivElement>) => {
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
    if (await controller.next(roleId)) onNext();
  };

  return (
    <div className="st-page tc-step">
      <div className="st-scroll tc-scroll">
        <button type="button" className="st-text-button ob-back" onClick={onBack}>
          ← Назад
        </button>
        <div className={`tc tc-${skin}`} ref={frameRef} aria-label={'Учебный чат · ' + state.appName} role="region">
          {skin === 'mattermost' && (
            <div className="tc-rail" aria-hidden="true">
              <span className="tc-rail-team">VD</span>
              {chats.map((c) => (
                <Avatar key={c.id} chat={c} size={28} />
              ))}
            </div>
          )}
          <nav className="tc-list" style={{ width: sidebar }} aria-label="Чаты">
            <div className="tc-list-app">{state.appName}</div>
            {chats.map((c) => {
              const cv = conversations[c.id];
              const last = cv.lines[cv.lines.length - 1];
              return (
                <button
                  key={c.id}
                  type="button"
                  className={'tc-item' + (c.id === chat.id ? ' tc-item-active' : '')}
                  aria-current={c.id === chat.id ? 'true' : undefined}
                  onClick={() => {
                    controller.openChat(c.id);
                    focusComposer();
                  }}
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
            <Messages state={state} controller={controller} lastIncomingRef={lastIncomingRef} onQuote={focusComposer} />
            {variantsOpen && <Variants state={state} controller={controller} maxHeight={panelMax} onPicked={focusComposer} />}
            <div className="tc-assist">
              {finished ? (
                <button type="button" className="tc-assist-button" onClick={controller.reset}>
                  Ещё раз
                </button>
              ) : (
                turn !== null &&
                !variantsOpen && (
                  <button type="button" className="tc-assist-button" onClick={() => controller.setAssistantOpen(true)}>
                    <span aria-hidden="true">•••</span> {comp.picked !== null ? 'Другой ответ' : 'Показать ответы'}
                  </button>
                )
              )}
            </div>
            <ComposerBar state={state} controller={controller} textareaRef={textareaRef} focusComposer={focusComposer} />
          </section>
        </div>
        <Hint state={state} />
      </div>
      <StepFooter message={state.error} progress={progress}>
        <button type="button" className="st-primary" disabled={state.saving} onClick={() => void next()}>
          {state.saving ? TRY_TEXTS.saving : state.sentDemo ? (
            <>
              {TRY_TEXTS.next} <span aria-hidden="true">→</span>
            </>
          ) : (
            TRY_TEXTS.skip
          )}
        </button>
      </StepFooter>
    </div>
  );
}

function Variants({ state, controller, maxHeight, onPicked }: { state: TrainingState; controller: TrainingController; maxHeight: number; onPicked: () => void }) {
  const { look, label } = state;
  const close = () => controller.setAssistantOpen(false);
  return (
    <div className={'tc-variants tc-variants-' + look} style={{ maxHeight }} role="group" aria-label="Варианты ответа">
      {look === 'classic' && (
        <div className="tc-variants-bar">
          <span aria-hidden="true">•••</span>
          <span className="tc-variants-label">{label}</span>
          <button type="button" className="tc-variants-close" aria-label="Закрыть Vuvodidizo" title="Закрыть · Esc" onClick={close}>
            ×
          </button>
        </div>
      )}
      {look === 'compact' && (
        <button type="button" className="tc-variants-close tc-variants-close-compact" aria-label="Закрыть Vuvodidizo" title="Закрыть · Esc" onClick={close}>
          ×
        </button>
      )}
      {state.view.offered.map((text, i) => (
        <button
          key={i}
          type="button"
          className="tc-variant"
          onClick={() => {
            if (controller.pick(i, 'list')) onPicked();
          }}
        >
          <span className="tc-variant-key">{variantKeyLabel(look, i)}</span>
          <span className="tc-variant-text">{text}</span>
          {look === 'classic' && <span className="tc-variant-enter" aria-hidden="true">↵</span>}
        </button>
      ))}
      {look === 'compact' && <div className="tc-variants-label">{label}</div>}
    </div>
  );
}

function Hint({ state }: { state: TrainingState }) {
  const shown = state.shownHint;
  return (
    <p className={'tc-hint' + (state.hintFading ? ' tc-hint-fading' : '') + (shown?.kind === 'done' ? ' tc-hint-done' : '')} role="status" data-hint={shown?.text ?? ''}>
      {shown?.text}
      {shown?.kind === 'tab' && <span className="st-kbd">Tab</span>}
    </p>
  );
}
