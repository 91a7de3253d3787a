// The hint button beside selected text ("selection-hint"): "Улучшить" for text that can be
// replaced in place, "Ответить" otherwise, and "×" to put it away for this selection.
import { useEffect, useRef, useState } from 'react';
import type { MouseEvent, PointerEvent } from 'react';
import '../../styles.css';
import { listen } from '../../bridge';
import { invokeCommand } from '../../commands';
import { useScreenComposited } from '../composited';

export interface SelectionHintPayload {
  editable: boolean;
  hotkey: string;
}

export default function SelectionHint() {
  const [hint, setHint] = useState<SelectionHintPayload>({ editable: false, hotkey: '' });
  // The press and the click that follows it are one activation; each shown button answers once.
  const used = useRef(false);
  const composited = useScreenComposited();

  useEffect(
    () =>
      listen<SelectionHintPayload>('selection-hint', (payload) => {
        used.current = false;
        setHint({ editable: payload.editable === true, hotkey: typeof payload.hotkey === 'string' ? payload.hotkey : '' });
      }),
    [],
  );

  const activate = () => {
    if (used.current) return;
    used.current = true;
    void invokeCommand('use_selection_hint').catch(() => {});
  };
  // On the press: the click would come after the focus left the application with the text.
  const onPointerDown = (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    activate();
  };
  const onClick = (event: MouseEvent<HTMLButtonElement>) => {
    if (event.detail === 0) activate();  // Enter or Space on the focused button
  };

  const label = hint.editable ? 'Улучшить' : 'Ответить';
  const purpose = hint.editable ? 'Улучшить текст' : 'Помочь ответить';
  const title = hint.hotkey ? `${purpose} · ${hint.hotkey}` : purpose;
  return (
    <main data-page="selection-hint" className={composited ? undefined : 'selection-hint-filled'}>
      <div className="selection-hint">
        <button type="button" className="selection-action" title={title} onPointerDown={onPointerDown} onClick={onClick}>
          <span className="selection-mark" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
          {label}
        </button>
        <button
          type="button"
          className="selection-close"
          aria-label="Скрыть подсказку"
          onClick={() => void invokeCommand('dismiss_selection_hint').catch(() => {})}
        >
          ×
        </button>
      </div>
    </main>
  );
}
