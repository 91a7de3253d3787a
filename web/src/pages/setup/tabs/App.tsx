// The settings tab "Приложение": where the icon lives, starting at sign-in, statistics, cloud
// recognition, the account, help links and a collapsed section for developers.
import { desktopWording, type Platform } from '../../../platform';
import { DEFAULT_API } from '../../../service/endpoints';
import { AppStore, type AppState } from '../../../settings/appStore';
import { InlineDiagnosticsStore } from '../../../settings/inlineStore';
import type { TabProps } from '../tabProps';
import { Group, LinkButton, NEWS_CHANNEL_URL, PERSONAL_CONTACT_URL, Row, SUPPORT_CHAT_URL, Switch } from '../ui';
import AccountBlock from './Account';
import { useStore } from './useStore';
import './tabs.css';

type Props = { state: AppState; store: AppStore };

const SHORT_MONTHS = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];

export function sessionDate(updatedSeconds: number): string {
  const date = new Date(updatedSeconds * 1000);
  return `${date.getDate()} ${SHORT_MONTHS[date.getMonth()]}`;
}

function PlacementRow({ state, store }: Props) {
  const { placement, placementBusy: busy, placementError: error } = state;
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
              <button key={id} type="button" className={'st-segment' + (placement === id ? ' st-segment-on' : '')} aria-pressed={placement === id} disabled={busy} onClick={() => store.setPlacement(id)}>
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

function AutostartRow({ state, store }: Props) {
  const { autostart: status, autostartError: error } = state;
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
            onChange={(on) => store.setAutostart(on)}
          />
        }
      />
      {error && <p className="st-error" role="alert">{error}</p>}
    </>
  );
}

function StatisticsRow({ state, store }: Props) {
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
          checked={state.analytics}
          onChange={(next) => store.setAnalytics(next)}
        />
      }
    />
  );
}

function CloudOcrRow({ state, store }: Props) {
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
          checked={state.cloudOcr}
          onChange={(next) => store.setCloudOcr(next)}
        />
      }
    />
  );
}

function PinnedConversation({ state, store }: Props) {
  const { pinned, sessions: list } = state;
  const load = () => store.loadSessions();
  return (
    <div className="st-dev-block">
      <h3 className="st-subheading">Контекст из Codex и Claude Code</h3>
      {pinned ? (
        <p>
          <b>{pinned.source}</b> {pinned.title}{' '}
          <button
            type="button"
            className="st-text-button"
            onClick={() => store.unpin()}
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
              onClick={() => store.pin(session)}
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

function ServerAddress({ state, store }: Props) {
  const { server: stored, serverField: field, serverStatus: status } = state;
  const submit = () => store.submitServer();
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
          onChange={(e) => store.setServerField(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              submit();
            }
          }}
        />
        <button type="button" className="st-secondary" disabled={stored === ''} onClick={() => store.applyServer('')}>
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
  const [state, store] = useStore(() => new AppStore());
  const historyCount = state.historyCount;
  return (
    <>
      <Group title="Приложение">
        <PlacementRow state={state} store={store} />
        <AutostartRow state={state} store={store} />
        <StatisticsRow state={state} store={store} />
        <CloudOcrRow state={state} store={store} />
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
            <button type="button" className="st-secondary" onClick={() => store.checkUpdates()}>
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
          <PinnedConversation state={state} store={store} />
          <InlineDiagnostics />
          <ServerAddress state={state} store={store} />
        </div>
      </details>
    </>
  );
}

/** The desktop's own screenshot keys, named in the diagnostics note. */
export function screenshotKeys(platform?: Platform): string {
  return desktopWording({ windows: 'Win+Shift+S', linux: 'Print Screen' }, platform);
}
