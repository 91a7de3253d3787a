// The settings tab "Приложение": where the icon lives, starting at sign-in, statistics, cloud
// recognition, the account, help links and a collapsed section for developers.
import { useEffect, useState } from 'react';
import { onFocusChanged } from '../../../bridge';
import { invokeCommand, type ChatSession } from '../../../commands';
import { desktopWording, type Platform } from '../../../platform';
import { loadHistory } from '../../../personal/history';
import { cloudOcrOn, setCloudOcr } from '../../../personal/profile';
import { analyticsOn, setAnalyticsOn, track } from '../../../service/analytics';
import { type PinnedSession, pinnedSession } from '../../../service/chat-notes';
import { DEFAULT_API } from '../../../service/endpoints';
import { KEYS, removeKey, writeJson } from '../../../service/storage';
import { applyApiAddress, checkApiAddress, storedApiAddress } from '../../../settings/apiAddress';
import { InlineDiagnosticsStore } from '../../../settings/inlineStore';
import type { TabProps } from '../tabProps';
import { Group, LinkButton, NEWS_CHANNEL_URL, PERSONAL_CONTACT_URL, Row, SUPPORT_CHAT_URL, Switch } from '../ui';
import AccountBlock from './Account';
import { useStore } from './useStore';
import './tabs.css';

const SHORT_MONTHS = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];

export function sessionDate(updatedSeconds: number): string {
  const date = new Date(updatedSeconds * 1000);
  return `${date.getDate()} ${SHORT_MONTHS[date.getMonth()]}`;
}

function PlacementRow() {
  const [placement, setPlacement] = useState<'menu' | 'dock'>('menu');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  useEffect(() => {
    invokeCommand('get_placement').then(setPlacement, () => undefined);
  }, []);
  const choose = (next: 'menu' | 'dock') => {
    setBusy(true);
    setError('');
    invokeCommand('set_placement', { placement: next })
      .then(() => setPlacement(next), () => setError('Не удалось изменить размещение. Попробуйте ещё раз.'))
      .finally(() => setBusy(false));
  };
  return (
    <>
      <Row
        label="Где показывать значок"
        info="Значок в области уведомлений открывает меню. Окно настроек можно также показывать на панели задач. Вызов ответов по сочетанию работает в обоих режимах."
        control={
          <div className="st-segments" role="group" aria-label="Где показывать значок">
            {(
              [
                ['menu', 'Область уведомлений'],
                ['dock', 'Панель задач'],
              ] as const
            ).map(([id, label]) => (
              <button key={id} type="button" className={'st-segment' + (placement === id ? ' st-segment-on' : '')} aria-pressed={placement === id} disabled={busy} onClick={() => choose(id)}>
                {label}
              </button>
            ))}
          </div>
        }
      />
      {error && <p className="st-error" role="alert">{error}</p>}
    </>
  );
}

function AutostartRow() {
  const [status, setStatus] = useState<'enabled' | 'disabled' | 'unavailable' | null>(null);
  const [error, setError] = useState('');
  useEffect(() => {
    const read = () => invokeCommand('autostart_status').then(setStatus, () => undefined);
    void read();
    return onFocusChanged((focused) => focused && void read());
  }, []);
  if (status === null || status === 'unavailable') return null;
  return (
    <>
      <Row
        label="Запускать при входе в систему"
        htmlFor="autostart"
        control={
          <Switch
            id="autostart"
            checked={status === 'enabled'}
            onChange={(on) => {
              setError('');
              invokeCommand('set_autostart', { enabled: on }).then(setStatus, () => setError('Не удалось изменить запуск при входе. Попробуйте ещё раз.'));
            }}
          />
        }
      />
      {error && <p className="st-error" role="alert">{error}</p>}
    </>
  );
}

function StatisticsRow() {
  const [on, setOn] = useState(analyticsOn);
  useEffect(() => {
    const onStorage = (e: StorageEvent) => (e.key === null || e.key === KEYS.analyticsOff) && setOn(analyticsOn());
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
  return (
    <Row
      label="Отправлять статистику использования"
      htmlFor="analytics"
      sub="Без текста сообщений"
      info={
        <>
          <p>Это события без текста сообщений, например: шаги знакомства, показ, выбор и вставка подсказок и вариантов, время ответа, приложение, в котором вы пишете, ошибки связи и обновлений, версия. По ним мы понимаем, что работает.</p>
          <p>Если выключить, накопленные события удалятся и больше не отправятся, а проверка обновлений продолжит работать.</p>
          <p>О каждом запросе за ответом сервер хранит служебные данные даже без статистики: время и длительность, приложение, число сообщений и длину текста, модель и число токенов. Ещё он хранит имя из профиля, если вы его указали, и почту, если вы вошли в аккаунт, в зашифрованном виде. Текст сообщений сервер не хранит.</p>
        </>
      }
      control={
        <Switch
          id="analytics"
          checked={on}
          onChange={(next) => {
            setAnalyticsOn(next);
            setOn(next);
          }}
        />
      }
    />
  );
}

function CloudOcrRow() {
  const [on, setOn] = useState(cloudOcrOn);
  useEffect(() => {
    const onStorage = (e: StorageEvent) => (e.key === null || e.key === KEYS.cloudOcr) && setOn(cloudOcrOn());
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
  return (
    <Row
      label="Облачное распознавание переписки"
      htmlFor="cloud-ocr"
      sub="Точнее читает имена и мелкий шрифт"
      info={
        <>
          <p>Когда переписку не удаётся прочитать напрямую, Vuvodidizo распознаёт текст на экране прямо на этом компьютере. При мелком шрифте оно иногда путает похожие буквы, например Алёна и Алина.</p>
          <p>Если включить, снимок одной колонки открытой переписки отправится на наш сервер и в нейросеть, которая прочитает сообщения и их авторов точнее. Снимок уходит раз на новую реплику и по сочетанию клавиш, только если переписку не удалось прочитать напрямую. Список чатов и остальной экран не отправляются, снимок не сохраняется.</p>
          <p>Серая подсказка при этом появляется на 2-3 секунды позже.</p>
        </>
      }
      control={
        <Switch
          id="cloud-ocr"
          checked={on}
          onChange={(next) => {
            setOn(next);
            void setCloudOcr(next);
            track('cloud_ocr_toggled', { on: next });
          }}
        />
      }
    />
  );
}

function PinnedConversation() {
  const [pinned, setPinned] = useState<PinnedSession | null>(pinnedSession);
  const [list, setList] = useState<'closed' | 'loading' | 'failed' | ChatSession[]>('closed');
  const load = () => {
    setList('loading');
    invokeCommand('chat_sessions').then(setList, () => setList('failed'));
  };
  return (
    <div className="st-dev-block">
      <h3 className="st-subheading">Контекст из Codex и Claude Code</h3>
      {pinned ? (
        <p>
          <b>{pinned.source}</b> {pinned.title}{' '}
          <button
            type="button"
            className="st-text-button"
            onClick={() => {
              removeKey(KEYS.pinnedSession);
              setPinned(null);
            }}
          >
            Открепить
          </button>
        </p>
      ) : (
        <p className="st-muted">Закрепите разговор, где ассистент уже знает, что вы делали: ответы и заполнение анкет будут опираться на него.</p>
      )}
      <button type="button" className="st-secondary" onClick={load}>
        {pinned ? 'Выбрать другой разговор' : 'Выбрать разговор'}
      </button>
      {list === 'loading' && <p className="st-muted">Ищу разговоры на этом компьютере…</p>}
      {list === 'failed' && (
        <p className="st-error">
          Не удалось прочитать разговоры Codex и Claude Code на этом компьютере.{' '}
          <button type="button" className="st-text-button" onClick={load}>
            Повторить
          </button>
        </p>
      )}
      {Array.isArray(list) && list.length === 0 && (
        <p className="st-muted">
          За две недели разговоров не нашли.{' '}
          <button type="button" className="st-text-button" onClick={load}>
            Обновить
          </button>
        </p>
      )}
      {Array.isArray(list) && list.length > 0 && (
        <div className="st-session-list">
          {list.map((session) => (
            <button
              key={session.source + session.id}
              type="button"
              className="st-session"
              onClick={() => {
                const next = { id: session.id, source: session.source, title: session.title };
                writeJson(KEYS.pinnedSession, next);
                setPinned(next);
                setList('closed');
              }}
            >
              <b>{session.source}</b> <span>{session.title}</span> <span className="st-muted">{sessionDate(session.updated)}</span>
            </button>
          ))}
        </div>
      )}
      <p className="st-muted">Разговор читается только на этом компьютере. На сервер уходят пара подходящих к вопросу отрывков.</p>
    </div>
  );
}

function InlineDiagnostics() {
  const [{ status, error }, store] = useStore(() => new InlineDiagnosticsStore());
  return (
    <div className="st-dev-block">
      <button
        type="button"
        className="st-secondary"
        disabled={status?.available !== true}
        onClick={() => store.toggle()}
      >
        {status?.debug ? 'Скрыть диагностику автоподсказок' : 'Показать диагностику автоподсказок'}
      </button>
      {error && <p className="st-error" role="alert">{error}</p>}
      <p className="st-muted">
        Панель показывает разрешения, выбранное поле и текущий этап работы. Для снимка экрана с подсказкой используйте <span className="st-kbd">{screenshotKeys()}</span>.
      </p>
    </div>
  );
}

function ServerAddress() {
  const [stored, setStored] = useState(storedApiAddress);
  const [field, setField] = useState(stored);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const apply = (value: string) => {
    const text = applyApiAddress(value);
    setStored(value);
    setField(value);
    setStatus({ text, error: false });
  };
  const submit = () => {
    const checked = checkApiAddress(field);
    if (!checked.ok) setStatus({ text: checked.error, error: true });
    else apply(checked.value);
  };
  return (
    <div className="st-dev-block">
      <label htmlFor="server" className="st-subheading">
        Адрес сервера
      </label>
      <div className="st-inline-form">
        <input
          id="server"
          type="url"
          placeholder={DEFAULT_API}
          value={field}
          onChange={(e) => setField(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              submit();
            }
          }}
        />
        <button type="button" className="st-secondary" disabled={stored === ''} onClick={() => apply('')}>
          Вернуть по умолчанию
        </button>
        <button type="button" className="st-secondary" disabled={field.trim() === '' || field.trim() === stored} onClick={submit}>
          Применить
        </button>
      </div>
      {status && (
        <p className={status.error ? 'st-error' : 'st-hint'} role={status.error ? 'alert' : 'status'}>
          {status.text}
        </p>
      )}
    </div>
  );
}

export default function AppTab({ onHistory, onRestartOnboarding }: TabProps) {
  const [historyCount, setHistoryCount] = useState(() => loadHistory().length);
  useEffect(() => {
    const recount = () => setHistoryCount(loadHistory().length);
    window.addEventListener('storage', recount);
    const unlisten = onFocusChanged((focused) => focused && recount());
    return () => {
      window.removeEventListener('storage', recount);
      unlisten();
    };
  }, []);
  return (
    <>
      <Group title="Приложение">
        <PlacementRow />
        <AutostartRow />
        <StatisticsRow />
        <CloudOcrRow />
      </Group>
      <AccountBlock />
      <Group title="Помощь">
        <Row
          label={'История ответов' + (historyCount ? ' · ' + historyCount : '')}
          control={
            <button type="button" className="st-secondary" onClick={onHistory}>
              Открыть
            </button>
          }
        />
        <Row
          label="Обновления"
          control={
            <button type="button" className="st-secondary" onClick={() => void invokeCommand('check_updates').catch(() => undefined)}>
              Проверить
            </button>
          }
        />
        <Row label="Поддержка" sub="Чат, где отвечаем на вопросы" control={<LinkButton url={SUPPORT_CHAT_URL} />} />
        <Row label="Написать лично" control={<LinkButton url={PERSONAL_CONTACT_URL} />} />
        <Row label="Новости и обновления" control={<LinkButton url={NEWS_CHANNEL_URL} />} />
        <Row
          label="Знакомство с Dirirazerod"
          control={
            <button type="button" className="st-secondary" onClick={onRestartOnboarding}>
              Пройти заново
            </button>
          }
        />
      </Group>
      <details className="st-group st-dev">
        <summary>Для разработчиков</summary>
        <div className="st-card">
          <PinnedConversation />
          <InlineDiagnostics />
          <ServerAddress />
        </div>
      </details>
    </>
  );
}

/** The desktop's own screenshot keys, named in the diagnostics note. */
export function screenshotKeys(platform?: Platform): string {
  return desktopWording({ windows: 'Win+Shift+S', linux: 'Print Screen' }, platform);
}
