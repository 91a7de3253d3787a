// The page of the two inline windows: in "inline-ghost" the suggestion drawn over another
// application's empty field in that field's own font, size and colour; in "inline-debug" the
// runtime's state and the switch for automatic suggestions.
import { Fragment, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { invoke, listen, type Unlisten } from '../../bridge';
import { desktopWording } from '../../platform';
import type { PageProps } from '../../router';
import './InlineSurface.css';

/** The look the runtime measured on the screen and the text to draw with it (CSS px). */
export interface GhostRender {
  text: string;
  background?: string;
  color?: string;
  fontSize?: number;
  fontFamily?: string;
  fontWeight?: number;
  fontStyle?: string;
  paddingLeft?: number;
  nativeAppearance?: boolean;
  inkTop?: number | null;
  inkHeight?: number | null;
  inkWidth?: number | null;
  placeholderText?: string;
  actionable?: boolean;
  keyHint?: boolean;
}

export interface InlineDiagnostic {
  status?: string;
  enabled?: boolean;
  field?: boolean;
  app?: string;
  contextSource?: string;
  acceptOutcome?: string;
  generating?: boolean;
  suggestion?: boolean;
}

export const FONT_PROBE = '16px "Vantorelie Open Sans"';

// ── Font fitting ────────────────────────────────────────────────────────────────────────────────

export interface GlyphMeasure {
  /** Height of the glyphs' ink: ascent plus descent of the actual bounding box. */
  height: number;
  ascent: number;
}

export type Measure = (text: string, size: number) => GlyphMeasure | null;

const MIN_SIZE = 8;
const MAX_SIZE = 96;
const CLOSE_ENOUGH = 0.25;
const TRIES = 4;

const usable = (value: number | undefined): value is number => typeof value === 'number' && Number.isFinite(value) && value > 0;

/**
 * The font size whose glyphs, for the placeholder's own text, are as tall as the application's
 * placeholder glyphs on the screen, and the baseline that puts them where the placeholder sits.
 */
export function fitGhostFont(
  startSize: number, targetHeight: number, inkTop: number, sampleText: string | undefined, measure: Measure,
): { size: number; baseline: number } | null {
  const sample = (sampleText ?? '').trim() || 'Hx';
  const first = measure(sample, startSize);
  if (!usable(first?.height) || !usable(targetHeight)) return null;
  let best = { size: startSize, measured: first! };
  let bestError = Math.abs(first!.height - targetHeight);
  let size = startSize;
  let height = first!.height;
  for (let i = 0; i < TRIES && bestError > CLOSE_ENOUGH; i++) {
    size = Math.min(MAX_SIZE, Math.max(MIN_SIZE, (size * targetHeight) / height));
    const measured = measure(sample, size);
    if (!measured || !usable(measured.height)) break;
    height = measured.height;
    const error = Math.abs(height - targetHeight);
    if (error < bestError) {
      best = { size, measured };
      bestError = error;
    }
  }
  if (!Number.isFinite(best.measured.ascent)) return null;
  return { size: best.size, baseline: inkTop + best.measured.ascent };
}

function canvasMeasure(ghost: GhostRender): Measure | null {
  let context: CanvasRenderingContext2D | null = null;
  try {
    context = document.createElement('canvas').getContext('2d');
  } catch {
    context = null;
  }
  if (!context) return null;
  const ctx = context;
  return (text, size) => {
    ctx.font = `${ghost.fontStyle ?? 'normal'} ${ghost.fontWeight ?? 400} ${size}px ${ghost.fontFamily ?? 'sans-serif'}`;
    const metrics = ctx.measureText(text);
    return { height: metrics.actualBoundingBoxAscent + metrics.actualBoundingBoxDescent, ascent: metrics.actualBoundingBoxAscent };
  };
}

function fitText(ghost: GhostRender, text: HTMLElement | null, marker: HTMLElement | null, measureFor = canvasMeasure): void {
  if (!text || ghost.nativeAppearance !== true) return;
  text.style.removeProperty('font-size');
  text.style.top = '0px';
  const { inkHeight, inkTop } = ghost;
  if (typeof inkHeight !== 'number' || typeof inkTop !== 'number') return;
  const measure = measureFor(ghost);
  if (!measure) return;
  const fit = fitGhostFont(ghost.fontSize ?? 16, inkHeight, inkTop, ghost.placeholderText, measure);
  if (!fit) return;
  text.style.fontSize = `${fit.size}px`;
  const markerDepth = marker ? marker.getBoundingClientRect().top - text.getBoundingClientRect().top : 0;
  text.style.top = `${fit.baseline - markerDepth}px`;
}

// ── The ghost ───────────────────────────────────────────────────────────────────────────────────

const px = (value: number | undefined) => (typeof value === 'number' && Number.isFinite(value) ? `${value}px` : undefined);

export function GhostText({ ghost, measureFor }: { ghost: GhostRender; measureFor?: (ghost: GhostRender) => Measure | null }) {
  const textRef = useRef<HTMLSpanElement>(null);
  const markerRef = useRef<HTMLSpanElement>(null);
  const native = ghost.nativeAppearance === true;
  const badge = ghost.actionable === true && ghost.keyHint !== false;

  // After layout and before paint, so that a new ghost is never seen at the unfitted size.
  useLayoutEffect(() => fitText(ghost, textRef.current, markerRef.current, measureFor), [ghost, measureFor]);

  const container: CSSProperties = {
    background: ghost.background,
    color: ghost.color,
    fontSize: px(ghost.fontSize),
    fontFamily: ghost.fontFamily,
    fontWeight: ghost.fontWeight,
    fontStyle: ghost.fontStyle,
    paddingLeft: px(ghost.paddingLeft),
  };
  const placed: CSSProperties | undefined = native && ghost.inkTop !== null && ghost.inkTop !== undefined
    ? { position: 'absolute', left: px(ghost.paddingLeft ?? 0), right: 0, top: 0 }
    : undefined;
  return (
    <div className={native ? 'inline-ghost inline-native' : 'inline-ghost'} style={container}>
      <span ref={textRef} className="inline-ghost-text" style={placed}>
        {native && <span ref={markerRef} className="inline-baseline" />}
        {typeof ghost.text === 'string' ? ghost.text : ''}
        {native && badge && <span className="inline-tab">Tab</span>}
      </span>
      {!native && badge && <span className="inline-tab">Tab</span>}
    </div>
  );
}

// ── The diagnostics panel ───────────────────────────────────────────────────────────────────────

export const OUTCOME_TEXTS: Readonly<Record<string, string>> = {
  queued: 'Проверяю поле',
  verifying: 'Проверяю вставленный текст',
  inserted: 'Ответ вставлен',
  disabled: 'Автоподсказки выключены',
  input_changed: 'Отменена новым вводом',
  accept_timeout: 'Проверка поля не успела завершиться',
  field_changed: 'Фокус или поле изменились',
  reply_missing: 'Подсказка уже скрыта',
  context_unsettled: 'Контекст ещё меняется',
  context_stale: 'Контекст устарел',
  context_or_input_changed: 'Контекст или ввод изменились',
  input_injection_failed: desktopWording({ windows: 'Windows не приняла вставку', linux: 'Система не приняла вставку' }),
  verification_focus_changed: 'После вставки изменилось поле',
  verification_expired_or_input_changed: 'Поле не подтвердило текст или ввод изменился',
};

export const HELP_TEXT =
  'Tab или → вставляют подсказку, Ctrl+A вставляет и выделяет. Во время загрузки эти клавиши работают как обычно. '
  + 'Esc скрывает подсказку до изменения контекста. Сообщение остаётся неотправленным.';

export function DiagnosticsPanel({ state }: { state: InlineDiagnostic | null }) {
  const d = state ?? {};
  const enabled = d.enabled === true;
  const outcome = typeof d.acceptOutcome === 'string' && Object.hasOwn(OUTCOME_TEXTS, d.acceptOutcome)
    ? OUTCOME_TEXTS[d.acceptOutcome]
    : null;
  const generation = d.generating === true ? 'Идёт' : d.suggestion === true ? 'Подсказка готова' : 'Ожидание';
  const rows: Array<[string, string]> = [
    ['Автоматический показ', enabled ? 'Включён' : 'Выключен'],
    ['Пустое поле', d.field === true ? 'Найдено' : 'Ожидание'],
    ['Приложение', d.app || 'Не выбрано'],
    ['Контекст', d.contextSource || 'Нет'],
    ...(outcome !== null ? [['Последняя вставка', outcome] as [string, string]] : []),
    ['Генерация', generation],
  ];
  return (
    <section className="inline-diagnostic">
      <h1>Автоподсказки</h1>
      <p role="status">{d.status || 'Подключаю диагностику…'}</p>
      <dl>
        {rows.map(([label, value]) => (
          <Fragment key={label}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </Fragment>
        ))}
      </dl>
      <p className="inline-help">{HELP_TEXT}</p>
      <button type="button" onClick={() => void invoke('set_inline_enabled', { enabled: !enabled }).catch(() => undefined)}>
        {enabled ? 'Выключить автоподсказки' : 'Включить автоподсказки'}
      </button>
    </section>
  );
}

// ── Start-up ────────────────────────────────────────────────────────────────────────────────────

async function loadFont(): Promise<void> {
  const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
  if (!fonts) return;
  await fonts.load(FONT_PROBE);
  // A canvas may resolve a web font only on its first use and measure a fallback meanwhile;
  // using it once here keeps the first fit of a ghost from measuring the wrong glyphs.
  try {
    const context = document.createElement('canvas').getContext('2d');
    if (context) {
      context.font = FONT_PROBE;
      context.measureText('Hx');
    }
  } catch {
    // no canvas: the ghost is drawn unfitted anyway
  }
}

/**
 * Subscribes to the window's event, then reports the window ready once the font has loaded (or
 * failed to): the runtime draws nothing before that, so no render is lost or drawn in a fallback
 * font. Answers the function that takes the page down.
 */
export function startSurface<T>(event: string, onPayload: (payload: T) => void, font: () => Promise<unknown> = loadFont): () => void {
  let up = true;
  const unlisten: Unlisten = listen<T>(event, (payload) => {
    if (up) onPayload(payload);
  });
  void (async () => {
    try {
      await font();
    } catch {
      // a font that fails to load falls back along the family list
    }
    if (up) invoke('inline_surface_ready').catch(() => undefined);
  })();
  return () => {
    up = false;
    unlisten();
  };
}

export default function InlineSurface({ label }: PageProps) {
  const debug = label === 'inline-debug';
  const [ghost, setGhost] = useState<GhostRender | null>(null);
  const [diagnostic, setDiagnostic] = useState<InlineDiagnostic | null>(null);

  useEffect(() => {
    if (debug) return startSurface<InlineDiagnostic>('inline-diagnostic', (payload) => setDiagnostic(payload));
    return startSurface<GhostRender>('inline-render', (payload) => setGhost(payload));
  }, [debug]);

  return (
    <div className="inline-surface" data-page={debug ? 'inline-debug' : 'inline-ghost'}>
      {debug ? <DiagnosticsPanel state={diagnostic} /> : ghost && <GhostText ghost={ghost} />}
    </div>
  );
}
