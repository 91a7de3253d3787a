// The composer of the open chat: the reply and attachment strips above it, the attach button, the
// field with the grey suggestion over it, the emoji popover and the send button.
import { useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from 'react';
import type { TrainingController, TrainingState } from './controller';
import { DRAFT_LIMIT, EMOJI, composerPlaceholder, type Edit } from './logic';
import { Icon } from './parts';

export interface ComposerBarProps {
  state: TrainingState;
  controller: TrainingController;
  textareaRef: RefObject<HTMLTextAreaElement>;
  focusComposer: () => void;
}

export default function ComposerBar({ state, controller, textareaRef, focusComposer }: ComposerBarProps) {
  const { chat, comp, offered, ghostVisible, quoted } = state.view;
  const fileRef = useRef<HTMLInputElement>(null);

  // Auto-growing field.
  useEffect(() => {
    const ta = textareaRef.current;
    if (!ta) return;
    ta.style.height = 'auto';
    ta.style.height = Math.min(ta.scrollHeight, 96) + 'px';
  }, [textareaRef, comp.draft, chat.id]);

  const select = (edit: Edit) => requestAnimationFrame(() => textareaRef.current?.setSelectionRange(edit.start, edit.end));

  const onKey = (event: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    // A key the open variants panel took is not the field's.
    if (event.nativeEvent.defaultPrevented) return;
    const ta = event.currentTarget;
    const outcome = controller.composerKey(event, { value: ta.value, start: ta.selectionStart, end: ta.selectionEnd });
    if (outcome.prevent) event.preventDefault();
    if (outcome.select) select(outcome.select);
    if (outcome.focus) focusComposer();
  };

  const insertEmoji = (emoji: string) => {
    const ta = textareaRef.current;
    const edit = controller.insertEmoji(emoji, ta?.selectionStart ?? comp.draft.length, ta?.selectionEnd ?? comp.draft.length);
    if (!edit) return;
    select(edit);
    focusComposer();
  };

  return (
    <>
      {comp.quoting && (
        <div className="tc-quoting">
          <span>{quoted}</span>
          <button type="button" aria-label="Не отвечать на сообщение" onClick={() => controller.setQuoting(false)}>
            ×
          </button>
        </div>
      )}
      {comp.attachment && (
        <div className="tc-quoting">
          <span>📎 {comp.attachment}</span>
          <button type="button" onClick={() => controller.attach(null)}>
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
            if (name) controller.attach(name);
          }}
        />
        <div className="tc-field">
          <textarea
            ref={textareaRef}
            rows={1}
            value={comp.draft}
            maxLength={DRAFT_LIMIT}
            aria-label={'Сообщение ' + chat.recipient}
            placeholder={ghostVisible ? '' : composerPlaceholder(state.skin, chat)}
            onFocus={() => controller.setFocused(true)}
            onBlur={() => controller.setFocused(false)}
            onChange={(e) => controller.setDraft(e.currentTarget.value)}
            onKeyDown={onKey}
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
          <button type="button" className="tc-tool tc-pop-trigger" aria-label="Вставить эмодзи" aria-expanded={state.emojiOpen} onClick={controller.toggleEmoji}>
            ☺
          </button>
          {state.emojiOpen && (
            <div className="tc-popover tc-emoji" role="menu">
              {EMOJI.map((e) => (
                <button key={e} type="button" role="menuitem" onClick={() => insertEmoji(e)}>
                  {e}
                </button>
              ))}
            </div>
          )}
        </span>
        <button type="button" className="tc-send" aria-label="Отправить в учебный чат" disabled={comp.draft.trim() === '' && !comp.attachment} onClick={controller.send}>
          <Icon name="send" />
        </button>
      </div>
    </>
  );
}
