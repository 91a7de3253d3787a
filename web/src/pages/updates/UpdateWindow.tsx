// Update window ("updates"): follows the update status live, offers a check, the restart into a
// downloaded update and closing, and shows the download progress and the last error. The window
// is hidden rather than closed, so the page stays mounted and keeps following "update-status".
import { useEffect, useState } from 'react';
import { listen, titleBarMouseDown } from '../../bridge';
import { invokeCommand, type UpdateSnapshot } from '../../commands';
import { OWN_DOMAIN } from '../../service/endpoints';
import './updates.css';

const BUSY = new Set(['checking', 'downloading', 'installing']);
const PRODUCT_GENITIVE = 'Zarodezire';

export interface UpdateView {
  busy: boolean;
  protectedBuild: boolean;
  ready: boolean;
  percent: number | null;
  title: string;
  lead: string;
  footnote: string;
}

/** Two-digit hours and minutes of a Unix time in milliseconds, in local time. */
export function clockTime(ms: number): string {
  return new Date(ms).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit', hour12: false });
}

/** Everything the window shows, derived from the latest status (or none yet). */
export function updateView(status: UpdateSnapshot | null): UpdateView {
  const busy = status !== null && BUSY.has(status.phase);
  const protectedBuild = status !== null && status.updates_enabled === false;
  const ready = !protectedBuild && !!status?.pending_version && !busy;
  const percent =
    status && status.total != null && status.total !== 0
      ? Math.min(100, Math.floor((status.downloaded / status.total) * 100 + 0.5))
      : null;

  let title = `Обновления ${PRODUCT_GENITIVE}`;
  if (protectedBuild) title = 'Локальная сборка защищена';
  else if (ready) title = 'Обновление готово';
  else if (status?.phase === 'checking') title = 'Проверяем обновления';
  else if (status?.phase === 'downloading') title = 'Загружаем обновление';
  else if (status?.phase === 'installing') title = 'Устанавливаем обновление';
  else if (status?.phase === 'up_to_date') title = 'У вас последняя версия';
  else if (status?.phase === 'error') title = 'Не удалось обновиться';

  let lead = 'Получаем состояние приложения…';
  if (protectedBuild) {
    lead = `Версия ${status!.current_version} собрана для разработки или тестирования. Обновления отключены, чтобы сохранить локальные изменения.`;
  } else if (ready) {
    lead = `Версия ${status!.pending_version} загружена и проверена. Нажмите «Обновить и перезапустить», чтобы установить её.`;
  } else if (busy) {
    lead = 'Можно продолжать работу. Когда всё будет готово, предложим перезапуск.';
  } else if (status) {
    lead = `Сейчас запущена версия ${status.current_version}.`;
  }

  let footnote = 'Проверяем автоматически каждые 15 минут.';
  if (protectedBuild) {
    footnote = `Чтобы вернуться к автообновлениям, установите официальный релиз вручную с ${OWN_DOMAIN}. Он заменит эту сборку.`;
  } else if (ready) {
    footnote = `Можно перезапустить позже через меню ${PRODUCT_GENITIVE}.`;
  } else if (status?.last_checked != null) {
    footnote += ` Последняя проверка: ${clockTime(status.last_checked)}.`;
  }
  return { busy, protectedBuild, ready, percent, title, lead, footnote };
}

export default function UpdateWindow() {
  const [status, setStatus] = useState<UpdateSnapshot | null>(null);
  const [localError, setLocalError] = useState('');

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    try {
      unlisten = listen<UpdateSnapshot>('update-status', (payload) => {
        if (live) setStatus(payload);
      });
      invokeCommand('update_status').then(
        (answer) => live && setStatus(answer),
        () => live && setLocalError('Не удалось получить состояние обновления. Закройте окно и попробуйте ещё раз.'),
      );
    } catch {
      setLocalError('Не удалось получить состояние обновления. Закройте окно и попробуйте ещё раз.');
    }
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  const view = updateView(status);
  const act = (command: 'check_updates' | 'restart_update' | 'defer_update') => {
    setLocalError('');
    invokeCommand(command).catch(() => setLocalError('Не удалось выполнить действие. Попробуйте ещё раз.'));
  };
  const error = localError || status?.error_message || '';

  return (
    <main data-page="updates" className="setup updates-window">
      <header className="titlebar" data-title-bar onMouseDown={titleBarMouseDown} />
      <section className="step updates-content">
        <div className="update-mark" aria-hidden="true">
          {view.ready ? '✓' : '↻'}
        </div>
        <div role="status" aria-live="polite">
          <h1 className="update-title">{view.title}</h1>
          <p className="update-lead">{view.lead}</p>
        </div>
        {status?.phase === 'downloading' && (
          <div className="update-progress">
            <progress max={100} value={view.percent ?? undefined} aria-label="Загрузка обновления" />
            <span>{view.percent === null ? 'Загрузка…' : `${view.percent}%`}</span>
          </div>
        )}
        {error && (
          <p className="update-error" role="alert">
            {error}
          </p>
        )}
        <div className="update-actions">
          {!view.protectedBuild &&
            (view.ready ? (
              <button type="button" onClick={() => act('restart_update')}>
                Обновить и перезапустить
              </button>
            ) : (
              <button type="button" disabled={status === null || view.busy} onClick={() => act('check_updates')}>
                {view.busy ? 'Обновление…' : 'Проверить обновления'}
              </button>
            ))}
          <button type="button" className="update-secondary" onClick={() => act('defer_update')}>
            {view.ready ? 'Позже' : 'Закрыть'}
          </button>
        </div>
        <p className="update-footnote">{view.footnote}</p>
      </section>
    </main>
  );
}
