// Pop-up of reply variants (window "main"): renders the controller's state in the chosen look,
// turns keys and clicks into its actions and reports the card's size after each change. Every
// captured or service text is put in as text, never as markup. The main window's page also keeps
// the tray's scenario section in step with the stored scenarios.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import '../../styles.css';
import { useScreenComposited } from '../composited';
import './popup.css';
import { loadCustomTones, loadScenarios, toneLabelsForRole, GENERAL_PROFILE_NAME } from '../../personal';
import { pinnedSession } from '../../service/chat-notes';
import { exposeServiceForTests } from '../../service/test-hook';
import { NOTICE_MS, NOTICE_TEXT, PopupController, isImproveMode, type PopupState } from './controller';
import {
  RECOGNIZING_TEXT, TONES, contextLine, currentHotkeyLabel, fieldNoteText, popupWidth, variantIndexFromKey,
  variantKeyLabel, type PopupLook,
} from './look';

exposeServiceForTests();

export const NEED_SCREEN_TEXT =
  'Ничего не выделено, а этот мессенджер не отдаёт текст переписки. Выделите сообщение или разрешите «Запись экрана»: ' +
  'Vuvodidizo прочитает видимую переписку. Снимок обрабатывается на этом компьютере и не отправляется.';
const FOCUSABLE = 'button:not(:disabled), select:not(:disabled), textarea:not(:disabled)';

function inTextControl(target: Element | null): boolean {
  return !!target && /^(TEXTAREA|INPUT|SELECT)$/.test(target.tagName);
}

function onNoControl(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || active === document.documentElement;
}

function inVariantsList(): boolean {
  return !!document.activeElement?.closest('.pp-variants');
}

/** The card's whole height, also when the window is too low for it and it scrolls. */
function cardHeight(card: HTMLElement): number {
  return Math.max(card.getBoundingClientRect().height, card.scrollHeight);
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

export function PopupView({ controller }: { controller: PopupController }) {
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const composited = useScreenComposited();
  const card = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);

  // Size: after every render whose content may have changed; the controller drops repeats.
  useLayoutEffect(() => {
    const element = card.current;
    if (!element) return;
    const width = popupWidth(state.look);
    void controller.fit(cardHeight(element)).then(async (sent) => {
      if (!sent || Math.round(window.innerWidth) === width) return;
      await nextFrame();
      await nextFrame();
      if (card.current) void controller.fit(cardHeight(card.current));
    });
  }, [
    controller, state.variants, state.loading, state.error, state.aboutMe, state.pasteNote, state.ownText,
    state.renderGeneration, state.summary, state.look, state.notice, state.suppressed,
  ]);

  // The protected-field notice goes away by itself.
  useEffect(() => {
    if (!state.notice) return;
    const timer = setTimeout(() => controller.hideNotice(), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [controller, state.notice, state.renderGeneration]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => handleKey(event, controller, card.current, list.current);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [controller]);

  return (
    <main data-page="popup" data-look={state.look} className={`pp pp-${state.look}${composited ? '' : ' pp-square'}`}>
      <div className="pp-card" ref={card}>
        {state.notice ? <p className="pp-notice" role="alert">{NOTICE_TEXT}</p> : <Card state={state} controller={controller} list={list} />}
      </div>
    </main>
  );
}

function handleKey(event: KeyboardEvent, controller: PopupController, card: HTMLElement | null, list: HTMLElement | null): void {
  if (event.defaultPrevented) return;
  const state = controller.state;
  if (state.notice) {
    if (event.key === 'Escape') {
      event.preventDefault();
      controller.hideNotice();
    }
    return;
  }
  if (event.key === 'Escape') {
    event.preventDefault();
    controller.escape();
    return;
  }
  const active = document.activeElement;
  if (event.altKey && /^(Digit|Numpad)\d$/.test(event.code) && !inTextControl(active)) {
    const index = variantIndexFromKey(event, state.expected + 1);
    if (index !== null) {
      event.preventDefault();
      controller.takeIndex(index);
    }
    return;
  }
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  if (event.key === 'Tab') {
    event.preventDefault();
    if (!event.shiftKey && state.variants.length > 0 && (inVariantsList() || onNoControl())) {
      void controller.pick(state.selected);
      return;
    }
    const controls = card ? [...card.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((c) => !c.closest('.pp-variants')) : [];
    if (controls.length === 0) return;
    const at = controls.indexOf(active as HTMLElement);
    const next = at < 0
      ? (event.shiftKey ? controls.length - 1 : 0)
      : (at + (event.shiftKey ? -1 : 1) + controls.length) % controls.length;
    controls[next].focus();
    return;
  }
  if (!(inVariantsList() || onNoControl())) return;
  const digit = variantIndexFromKey(event, state.expected + 1);
  if (digit !== null) {
    event.preventDefault();
    controller.takeIndex(digit);
    return;
  }
  if (event.key === 'Enter' && onNoControl()) {
    event.preventDefault();
    const selected = state.variants[state.selected];
    if (selected && !selected.done && state.error?.retry) controller.retry();
    else void controller.pick(state.selected);
    return;
  }
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    controller.select(state.selected + (event.key === 'ArrowDown' ? 1 : -1));
    if (inVariantsList()) list?.querySelectorAll<HTMLElement>('.pp-variant')[controller.state.selected]?.focus();
  }
}

function Card({ state, controller, list }: { state: PopupState; controller: PopupController; list: React.RefObject<HTMLUListElement> }) {
  const look = state.look;
  const improve = isImproveMode(state.mode);
  const showScenario = state.hasText && !state.needScreen;
  const showTone = !improve && state.hasText;
  const placeholders = state.loading ? Math.max(0, state.expected - state.variants.length) : 0;
  const contextText = look === 'classic' && !state.loading && state.summary ? contextLine(state.summary) : '';
  const pinned = look === 'classic' ? pinnedSession() : null;

  return (
    <>
      {look === 'compact' && (
        <button type="button" className="pp-close" aria-label="Закрыть" title="Закрыть · Esc" onClick={() => controller.close()}>
          ×
        </button>
      )}
      {/* Without the note's line the close button would sit over the first variant's key. */}
      {look === 'compact' && !fieldNoteShown(state, look) && <div className="pp-close-strip" aria-hidden="true" />}
      {look === 'classic' && showScenario && (
        <div className="pp-scenario-row">
          <ScenarioList state={state} controller={controller} />
          <button
            type="button"
            className="pp-link"
            title={`Откроет создание сценария в настройках. Ответы подберём заново, когда снова нажмёте ${currentHotkeyLabel()} в чате`}
            onClick={() => controller.openSettings('new-scenario')}
          >
            + Сценарий
          </button>
        </div>
      )}
      <FieldNote state={state} look={look} />
      {look === 'classic' && (state.variants.length > 0 || state.loading) && (
        <p className="pp-hint">
          {state.mode === 'improve_draft'
            ? 'Превью · заменить черновик'
            : state.mode === 'improve'
              ? 'Превью · заменить выделенное'
              : 'Выберите ответ'}
          {' · Tab или Enter · Shift+Tab - к кнопкам · Esc - отменить'}
        </p>
      )}
      {(state.variants.length > 0 || placeholders > 0) && (
        <ul className="pp-variants" ref={list} aria-label={improve ? 'Варианты замены текста' : 'Варианты ответа'}>
          {state.variants.map((variant, index) => (
            <li key={index} className="pp-row" style={{ animationDelay: `${index * 45}ms` }}>
              <button
                type="button"
                className={`pp-variant${index === state.selected ? ' pp-selected' : ''}`}
                disabled={!variant.done}
                aria-busy={!variant.done}
                onMouseEnter={() => controller.select(index)}
                onFocus={() => controller.select(index)}
                onClick={() => void controller.pick(index)}
              >
                <span className="pp-key">{variantKeyLabel(look, index)}</span>
                <span className="pp-text">{variant.text}</span>
              </button>
            </li>
          ))}
          {Array.from({ length: placeholders }, (_, i) => (
            <li key={`p${i}`} className="pp-row pp-placeholder" aria-hidden="true" />
          ))}
        </ul>
      )}
      <ErrorBlock state={state} controller={controller} />
      <OwnVariant state={state} controller={controller} />
      {look === 'compact' && (showScenario || showTone) && (
        <div className="pp-footer">
          {showScenario && <ScenarioList state={state} controller={controller} />}
          {showTone && <ToneList state={state} controller={controller} />}
        </div>
      )}
      {look === 'classic' && showTone && (
        <label className="pp-tone-row" title="Меняет только этот ответ. Тон по умолчанию задаётся в настройках, раздел «Ответы»">
          <span>Тон этого ответа</span>
          <ToneList state={state} controller={controller} />
        </label>
      )}
      {pinned && <p className="pp-pinned">{`Контекст: ${pinned.source} · ${pinned.title}`}</p>}
      {contextText !== '' && <p className="pp-context">{contextText}</p>}
      {state.pasteNote && (
        <p className="pp-paste-note" role="status">
          {state.pasteNote === 'unverified'
            ? 'Не удалось подтвердить вставку. Проверьте поле перед повтором.'
            : 'Текст скопирован, вставьте его.'}
        </p>
      )}
      {state.aboutMe && !state.error && (
        <div className="pp-about">
          <button type="button" className="pp-link" onClick={() => controller.aboutMeOpen()}>
            Расскажите пару слов о себе - ответы станут точнее
          </button>
          <button type="button" className="pp-about-close" aria-label="Не сейчас" title="Не сейчас" onClick={() => controller.aboutMeDecline()}>
            ×
          </button>
        </div>
      )}
    </>
  );
}

function fieldNoteShown(state: PopupState, look: PopupLook): boolean {
  if (state.fieldNote === 'recognizing') return true;
  return !!state.fieldNote && fieldNoteText(look, state.fieldNote.mode, state.fieldNote.text) !== null;
}

function FieldNote({ state, look }: { state: PopupState; look: PopupLook }) {
  if (state.fieldNote === 'recognizing') return <p className="pp-field-note">{RECOGNIZING_TEXT}</p>;
  if (!state.fieldNote) return null;
  const note = fieldNoteText(look, state.fieldNote.mode, state.fieldNote.text);
  if (!note) return null;
  return (
    <p className="pp-field-note" title={note.title}>
      {note.text}
    </p>
  );
}

function ErrorBlock({ state, controller }: { state: PopupState; controller: PopupController }) {
  if (state.needScreen && !state.loading) {
    return (
      <div className="pp-error" role="alert">
        <p>{NEED_SCREEN_TEXT}</p>
        <button type="button" className="pp-button" onClick={() => controller.requestScreen()}>
          Разрешить запись экрана
        </button>
      </div>
    );
  }
  const error = state.error;
  if (!error) return null;
  return (
    <div className="pp-error" role="alert">
      <p>{error.text}</p>
      <div className="pp-buttons">
        {error.retry && (
          <button type="button" className="pp-button" onClick={() => controller.retry()}>
            Повторить
          </button>
        )}
        {error.copy !== null && (
          <button type="button" className="pp-button" onClick={() => void controller.copyAnswer(error.copy ?? '')}>
            Скопировать ответ
          </button>
        )}
        {error.access && (
          <button type="button" className="pp-button" onClick={() => controller.openAccessSettings()}>
            Открыть настройки доступа
          </button>
        )}
      </div>
    </div>
  );
}

function OwnVariant({ state, controller }: { state: PopupState; controller: PopupController }) {
  if (state.needScreen) return null;
  if (state.ownText === null) {
    return (
      <button type="button" className="pp-own-row" disabled={state.loading} onClick={() => controller.openOwn()}>
        <span className="pp-key">{variantKeyLabel(state.look, state.expected)}</span>
        <span className="pp-text">Свой вариант…</span>
      </button>
    );
  }
  const empty = state.ownText.trim() === '';
  const onKeyDown = (event: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || !event.ctrlKey) return;
    event.preventDefault();
    if (event.shiftKey) controller.pasteOwn();
    else controller.rewriteOwn();
  };
  return (
    <div className="pp-own-box">
      <textarea
        rows={3}
        maxLength={600}
        autoFocus
        aria-label="Свой вариант"
        placeholder="Что хотите сказать? Перепишем в вашем стиле"
        value={state.ownText}
        onChange={(event) => controller.setOwnText(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="pp-buttons">
        <button type="button" className="pp-button pp-primary" disabled={empty} onClick={() => controller.rewriteOwn()}>
          Переписать <kbd>Ctrl+Enter</kbd>
        </button>
        <button type="button" className="pp-button" disabled={empty} onClick={() => controller.pasteOwn()}>
          Вставить как есть <kbd>Ctrl+Shift+Enter</kbd>
        </button>
      </div>
    </div>
  );
}

/** The stored value `read` gives, read again whenever the render generation changes: the stores
 *  behind the lists send this page no change event of their own. */
function useReadAgainOn<T>(generation: number, read: () => T): T {
  const [held, setHeld] = useState(() => ({ generation, value: read() }));
  if (held.generation === generation) return held.value;
  const next = { generation, value: read() };
  setHeld(next);
  return next.value;
}

function ToneList({ state, controller }: { state: PopupState; controller: PopupController }) {
  const labels = useReadAgainOn(state.renderGeneration, toneLabelsForRole);
  const custom = useReadAgainOn(state.renderGeneration, loadCustomTones);
  const value = state.customToneName ? `custom:${state.customToneName}` : `tone:${state.tone}`;
  return (
    <select
      className="pp-select pp-tone"
      aria-label="Тон этого ответа"
      value={value}
      onChange={(event) => {
        event.currentTarget.blur();
        controller.chooseTone(event.currentTarget.value);
      }}
    >
      {TONES.map((tone) => (
        <option key={tone.id} value={`tone:${tone.id}`}>
          {(labels[tone.id] || tone.name) + (tone.id === state.defaultTone ? ' · по умолчанию' : '')}
        </option>
      ))}
      {custom.length > 0 && (
        <optgroup label="Тоны">
          {custom.map((tone) => (
            <option key={tone.name} value={`custom:${tone.name}`}>
              {tone.name}
            </option>
          ))}
        </optgroup>
      )}
    </select>
  );
}

function ScenarioList({ state, controller }: { state: PopupState; controller: PopupController }) {
  const scenarios = useReadAgainOn(state.renderGeneration, loadScenarios);
  return (
    <select
      className="pp-select pp-scenario"
      aria-label="Сценарий ответа"
      value={state.scenarioId}
      onChange={(event) => {
        event.currentTarget.blur();
        controller.chooseScenario(event.currentTarget.value);
      }}
    >
      <option value="">{GENERAL_PROFILE_NAME}</option>
      {scenarios.map((scenario) => (
        <option key={scenario.id} value={scenario.id}>
          {scenario.name}
        </option>
      ))}
    </select>
  );
}

export default function Popup() {
  const controller = useMemo(() => new PopupController(), []);
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  return <PopupView controller={controller} />;
}
