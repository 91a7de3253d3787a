// A small button that opens an explanation in a popover: hover, visible keyboard focus or a click
// (which pins it) open it; Esc, a press outside or leaving it with the mouse close it.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';

const CLOSE_DELAY_MS = 140;
const EDGE = 12;
const GAP = 8;

export interface InfoTipProps {
  /** The accessible name of the button, e.g. "Подробнее: Память". */
  label: string;
  /** A text link in place of the information icon. */
  text?: string;
  /** For long texts. */
  wide?: boolean;
  children: ReactNode;
}

interface Place {
  left: number;
  top: number;
  arrow: number;
  above: boolean;
}

/** Where the popover goes for a button at `button` in a window of `view`, all in page pixels. */
export function placeTip(
  button: { left: number; top: number; width: number; height: number },
  tip: { width: number; height: number },
  view: { width: number; height: number },
): Place {
  const centre = button.left + button.width / 2;
  const maxLeft = Math.max(EDGE, view.width - EDGE - tip.width);
  const left = Math.min(Math.max(centre - tip.width / 2, EDGE), maxLeft);
  const below = button.top + button.height + GAP;
  const aboveTop = button.top - GAP - tip.height;
  const above = below + tip.height > view.height && aboveTop >= 0;
  return { left, top: above ? aboveTop : below, arrow: centre - left, above };
}

export function InfoTip({ label, text, wide, children }: InfoTipProps) {
  const [open, setOpen] = useState(false);
  const [pinned, setPinned] = useState(false);
  const [place, setPlace] = useState<Place | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const tipRef = useRef<HTMLDivElement>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const id = useId();

  const cancelClose = () => {
    if (closeTimer.current !== null) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  };
  const close = useCallback(() => {
    cancelClose();
    setOpen(false);
    setPinned(false);
  }, []);
  const closeSoon = () => {
    if (pinned) return;
    cancelClose();
    closeTimer.current = setTimeout(close, CLOSE_DELAY_MS);
  };

  const measure = useCallback(() => {
    const button = buttonRef.current;
    const tip = tipRef.current;
    if (!button || !tip) return;
    const b = button.getBoundingClientRect();
    setPlace(placeTip(b, { width: tip.offsetWidth, height: tip.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }));
  }, []);

  useLayoutEffect(() => {
    if (open) measure();
  }, [open, measure]);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (buttonRef.current?.contains(target) || tipRef.current?.contains(target))) return;
      close();
    };
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    document.addEventListener('pointerdown', onDown, true);
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
      document.removeEventListener('pointerdown', onDown, true);
    };
  }, [open, measure, close]);

  useEffect(() => cancelClose, []);

  return (
    <span className="st-tip">
      <button
        ref={buttonRef}
        type="button"
        className={text ? 'st-tip-link' : 'st-tip-button'}
        aria-label={text ? undefined : label}
        aria-expanded={open}
        aria-describedby={open ? id : undefined}
        onMouseEnter={(e) => {
          if ((e.nativeEvent as PointerEvent).pointerType === 'touch') return;
          cancelClose();
          setOpen(true);
        }}
        onMouseLeave={closeSoon}
        onFocus={(e) => {
          if (e.currentTarget.matches(':focus-visible')) setOpen(true);
        }}
        onBlur={() => {
          if (!pinned) setOpen(false);
        }}
        onClick={() => {
          if (pinned) close();
          else {
            setOpen(true);
            setPinned(true);
          }
        }}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && open) {
            e.stopPropagation();
            close();
            buttonRef.current?.focus();
          }
        }}
      >
        {text ?? (
          <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
            <circle cx="8" cy="8" r="7" fill="none" stroke="currentColor" strokeWidth="1.4" />
            <circle cx="8" cy="4.9" r="0.95" fill="currentColor" />
            <path d="M8 7.1v4.6" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
          </svg>
        )}
      </button>
      {open && (
        <div
          ref={tipRef}
          id={id}
          role="tooltip"
          className={'st-tip-pop' + (wide ? ' st-tip-wide' : '') + (place?.above ? ' st-tip-above' : '')}
          style={place ? { left: place.left, top: place.top, ['--st-arrow' as string]: `${place.arrow}px` } : { visibility: 'hidden' }}
          onMouseEnter={cancelClose}
          onMouseLeave={closeSoon}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              close();
              buttonRef.current?.focus();
            }
          }}
        >
          {children}
        </div>
      )}
    </span>
  );
}
