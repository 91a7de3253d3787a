// A titled section of settings: its heading, an optional explanation and a card of rows.
import type { ReactNode } from 'react';
import { InfoTip } from './InfoTip';

export interface GroupProps {
  title?: string;
  info?: ReactNode;
  id?: string;
  className?: string;
  children: ReactNode;
}

export function Group({ title, info, id, className, children }: GroupProps) {
  return (
    <section className={'st-group' + (className ? ' ' + className : '')} id={id}>
      {(title || info) && (
        <div className="st-group-head">
          {title && <h2 className="st-group-title">{title}</h2>}
          {info && <InfoTip label={'Подробнее: ' + (title ?? '')}>{info}</InfoTip>}
        </div>
      )}
      <div className="st-card">{children}</div>
    </section>
  );
}
