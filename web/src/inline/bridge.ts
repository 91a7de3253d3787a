// The main window's partner of the native inline runtime: answers its requests, forwards its
// metrics and corrections, follows the tray's scenario choice, and drops what it cached whenever
// the user's personalisation changes. Started once per load of the main window's page.

import { listen } from '../bridge';
import { invokeCommand } from '../commands';
import { captureCorrection } from '../knowledge';
import { learnFromCorrection } from '../personal';
import { startScenarioTray } from '../personal/scenarioTray';
import { track } from '../service/analytics';
import { KEYS, PAGE_EVENTS, invalidatesInlineCaches } from '../service/storage';
import { InlineRequestController } from './controller';
import { inlineReply, invalidateInlineContext, type InlineRequest } from './generate';

export const FIRST_ACCEPT_TEXT = 'Вставлено · Tab';

/** Flashes the tray title once per installation, after the first accepted suggestion. */
export function flashFirstAccept(): void {
  try {
    if (localStorage.getItem(KEYS.firstAcceptFlashed) !== null) return;
    localStorage.setItem(KEYS.firstAcceptFlashed, '1');
  } catch {
    return; // without storage the flash would repeat on every accept
  }
  invokeCommand('flash_tray_title', { text: FIRST_ACCEPT_TEXT }).catch(() => undefined);
}

const textOr = (value: unknown): string => (typeof value === 'string' ? value : '');

export async function startInline(): Promise<void> {
  const controller = new InlineRequestController(
    inlineReply,
    (id, text, error, code) => invokeCommand('inline_reply', { id, text, error, code }),
    ({ app, code, detail, attempts }) => track('inline_failed', { host_app: app, code, detail, attempts }),
  );

  listen<{ name?: unknown; props?: unknown }>('inline-metric', (metric) => {
    if (typeof metric?.name !== 'string') return;
    const props = typeof metric.props === 'object' && metric.props !== null ? (metric.props as Record<string, unknown>) : {};
    track(metric.name, props);
    if (metric.name === 'inline_inserted' && props.ok === true) flashFirstAccept();
  });

  listen<{ original?: unknown; final?: unknown }>('inline-correction', (correction) => {
    const original = textOr(correction?.original);
    const final = textOr(correction?.final);
    captureCorrection(original, final);
    learnFromCorrection(original, final);
  });

  listen<InlineRequest>('inline-request', (request) => {
    if (typeof request !== 'object' || request === null) return;
    void controller.request(request);
  });

  listen<{ id?: unknown }>('inline-cancel', (payload) => controller.cancel(String(payload?.id ?? '')));

  const invalidate = () => {
    invalidateInlineContext();
    controller.cancel();
    invokeCommand('invalidate_inline').catch(() => undefined);
  };
  window.addEventListener('storage', (event) => {
    if (invalidatesInlineCaches(event.key, event.newValue)) invalidate();
  });
  for (const name of [PAGE_EVENTS.personalizationChanged, PAGE_EVENTS.knowledgeChanged, PAGE_EVENTS.dictionaryChanged,
    PAGE_EVENTS.scenariosChanged]) {
    window.addEventListener(name, invalidate);
  }
  window.addEventListener(PAGE_EVENTS.memoryChanged, (event) => {
    const detail = (event as CustomEvent<{ background?: unknown } | null>).detail;
    if (detail?.background !== true) invalidate();
  });

  // The tray's scenario section: it also re-sends the menu on every scenario change.
  startScenarioTray();

  await invokeCommand('inline_ready');
}
