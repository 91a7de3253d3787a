// The open chat's messages: date separators, bubbles with their ticks, and on incoming lines the
// reaction, reply and save actions.
import type { Ref } from 'react';
import type { TrainingController, TrainingState } from './controller';
import { EMOJI, clock, dateSeparator } from './logic';
import { MessageText } from './parts';

export interface MessagesProps {
  state: TrainingState;
  controller: TrainingController;
  /** The last incoming line, which the variants panel may reach up to. */
  lastIncomingRef: Ref<HTMLDivElement>;
  onQuote: () => void;
}

export default function Messages({ state, controller, lastIncomingRef, onQuote }: MessagesProps) {
  const { conv, comp, lastIncoming } = state.view;
  const { now, popover } = state;
  return (
    <div className="tc-messages">
      {conv.lines.map((line, i) => (
        <div key={i}>
          {(i === 0 || dateSeparator(conv.lines[i - 1].at, now) !== dateSeparator(line.at, now)) && (
            <div className="tc-date">
              <span>{dateSeparator(line.at, now)}</span>
            </div>
          )}
          <div className={'tc-line tc-' + line.from + (comp.bookmarked === i ? ' tc-bookmarked' : '')} ref={i === lastIncoming ? lastIncomingRef : undefined}>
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
                <button type="button" className="tc-action tc-pop-trigger" aria-label="Добавить реакцию" onClick={() => controller.togglePopover(i, 'react')}>
                  ☺
                </button>
                <button
                  type="button"
                  className="tc-action"
                  aria-label="Ответить"
                  onClick={() => {
                    controller.setQuoting(true);
                    onQuote();
                  }}
                >
                  ↩
                </button>
                <button type="button" className="tc-action tc-pop-trigger" aria-label="Ещё" onClick={() => controller.togglePopover(i, 'more')}>
                  ⋯
                </button>
                {popover?.line === i && popover.kind === 'react' && (
                  <div className="tc-popover" role="menu">
                    {EMOJI.map((e) => (
                      <button key={e} type="button" role="menuitem" onClick={() => controller.react(i, e)}>
                        {e}
                      </button>
                    ))}
                  </div>
                )}
                {popover?.line === i && popover.kind === 'more' && (
                  <div className="tc-popover" role="menu">
                    <button type="button" role="menuitem" onClick={() => controller.bookmark(i)}>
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
  );
}
