// The settings tab "Автоподсказки и сочетание": the inline suggestions' state and switches, the
// summon hotkey, the selection-hint button and the applications where suggestions appear.
import { useEffect, useState } from 'react';
import { currentHotkeyLabel } from '../../../hotkeys';
import { inlineSwitchView, noticeTone, shownAppGroups } from '../../../settings/inlineApps';
import { InlineAppsStore, InlineStore, type InlineState } from '../../../settings/inlineStore';
import { HOTKEYS_BLOCK_ID, type TabProps } from '../tabProps';
import { Group, InfoTip, LinkButton, Row, SUPPORT_CHAT_URL, Switch } from '../ui';
import HotkeyChooser from './HotkeyChooser';
import { useStore } from './useStore';
import './tabs.css';

function StatusLine({ state, store }: { state: InlineState; store: InlineStore }) {
  const notice = state.notice;
  if (!notice) return null;
  return (
    <p className={'st-status st-status-' + noticeTone(notice.kind)} role="status">
      <b>{notice.title}</b>
      {notice.detail ? ' · ' + notice.detail : ''}
      {notice.retry && (
        <>
          {' '}
          <button type="button" className="st-text-button" onClick={() => store.retry()}>
            Повторить
          </button>
        </>
      )}
    </p>
  );
}

function InlineGroup({ state, store }: { state: InlineState; store: InlineStore }) {
  const { status, failed, notice, keyHint, error } = state;
  const available = status?.available === true;
  const enabled = status?.enabled !== false;
  const inlineSwitch = inlineSwitchView(status, notice);
  const hotkey = currentHotkeyLabel();
  return (
    <Group title="Автоподсказки">
      <Row
        label="Автоподсказки в поле ввода"
        htmlFor="inline-enabled"
        sub={inlineSwitch.sub}
        info={
          <>
            <p>Vuvodidizo видит переписку и серым дописывает ответ на последнее сообщение. Отправляете сообщение вы.</p>
            <p>Подсказка учитывает выбранный сценарий или общий профиль. Тон, свои тоны и количество ответов относятся только к окну вариантов.</p>
          </>
        }
        control={
          <Switch
            id="inline-enabled"
            checked={inlineSwitch.checked}
            disabled={inlineSwitch.disabled}
            onChange={(on) => store.setEnabled(on)}
          />
        }
      />
      <Row
        label="Плашка «Tab» после подсказки"
        htmlFor="inline-key-hint"
        info="Напоминает, какой клавишей вставить серый ответ. Плашка повторяет шрифт и цвет поля, поэтому в каждом приложении выглядит по-своему."
        control={
          <Switch
            id="inline-key-hint"
            checked={keyHint}
            disabled={!available || !enabled}
            onChange={(on) => store.setKeyHint(on)}
          />
        }
      />
      {failed && <p className="st-error">Не удалось прочитать настройки автоподсказок</p>}
      {error && <p className="st-error" role="alert">{error}</p>}
      <div className="st-info-links">
        <InfoTip label="Все клавиши" text="Все клавиши">
          <ul>
            <li>Tab или → - вставить подсказку.</li>
            <li><span className="st-kbd">Ctrl+A</span> - вставить и выделить весь текст.</li>
            <li><span className="st-kbd">Ctrl со стрелками, Home или End (можно с Shift)</span> - вставить и сразу переместить курсор как обычно.</li>
            <li>Esc - убрать подсказку. Если её нет, клавиша работает как обычно.</li>
            <li>Начните печатать - подсказка исчезнет.</li>
          </ul>
          <p>Клавиши действуют, только пока курсор стоит в поле с подсказкой.</p>
        </InfoTip>
        <InfoTip label="Где работает" text="Где работает" wide>
          <p>Основные сценарии проверены в Telegram Desktop и Блокноте. Поддержка других приложений зависит от доступности текстового поля. В окнах администратора вставка недоступна.</p>
          <p>
            Пароли и другие защищённые поля не читаются. В остальных приложениях выделите сообщение и нажмите{' '}
            <span className="st-kbd">{hotkey}</span>, чтобы открыть окно вариантов.
          </p>
          <p>
            Если в вашем приложении подсказка не появляется, напишите нам: <LinkButton url={SUPPORT_CHAT_URL} />
          </p>
        </InfoTip>
        {available && (
          <InfoTip label="Что уходит на сервер" text="Что уходит на сервер" wide>
            <p>Подсказка готовится заранее, когда в активном окне курсор стоит в пустом поле сообщения поддерживаемого приложения или в пустом поле сайта в браузере. Многие мессенджеры сами ставят курсор в поле при открытии чата.</p>
            <p>В чате на сервер уходят до двенадцати видимых сообщений, прочитанных из интерфейса или распознанных с экрана. В обычном поле формы отправляется его подпись. При выключенном облачном распознавании снимок обрабатывается только на этом компьютере.</p>
            <p>Вместе с перепиской уходят название приложения, ваш профиль и выбранный сценарий, до двух примеров ваших сообщений, до двух фактов из памяти и до двух подходящих выдержек из чатов Telegram, которые вы добавили, недавних чатов с Claude и Codex или закреплённого разговора.</p>
            <p>Если для выбранного сценария включены знания продукта, дополнительно уходят проверенные вами правила и стиль ответов, до четырёх подходящих фактов с источниками и один пример. Полный пакет хранится на этом компьютере.</p>
            <p>Поля паролей, кодов подтверждения, номеров карт и поиска не читаются. Подсказка не появляется в поле, где уже есть текст, и в приложениях, где она выключена: там Vuvodidizo не читает ни поле, ни переписку. На распознанных страницах чатов с ассистентами, онлайн-банков, госуслуг и поиска автоподсказки отключены. Распознаваемые ключи и токены в переписке заменяются на «[скрыто]». По умолчанию снимок экрана обрабатывается на этом компьютере. Если включить облачное распознавание, на сервер отправляется только колонка переписки, без списка чатов.</p>
            <p>Окно вариантов по сочетанию клавиш читает переписку в любом приложении, когда вы его вызываете.</p>
            <p>Сервер не сохраняет текст и передаёт его внешнему сервису языковой модели: GigaChat, а если он недоступен или отвечает слишком медленно, запасной модели другого провайдера. Если включена память, не чаще раза в 3 минуты отдельно уходят ваши новые сообщения и последние 8 сообщений переписки, до 500 символов каждое, вместе с уже известными фактами, чтобы найти новые факты о вас.</p>
          </InfoTip>
        )}
      </div>
    </Group>
  );
}

function SelectionHintRow({ state, store }: { state: InlineState; store: InlineStore }) {
  const { selectionHints: on, selectionSaving: saving, selectionError: error } = state;
  return (
    <>
      <Row
        label="Кнопка «Улучшить / Ответить»"
        htmlFor="selection-hints"
        info="Кнопка появляется рядом с черновиком или выделенным текстом и открывает окно вариантов без сочетания клавиш. По умолчанию выключена."
        control={
          <Switch
            id="selection-hints"
            checked={on === true}
            disabled={on === null || saving}
            onChange={(next) => store.setSelectionHints(next)}
          />
        }
      />
      {error && <p className="st-error" role="alert">{error}</p>}
    </>
  );
}

function AppsGroup() {
  const [{ excluded, installed, error, installError }, store] = useStore(() => new InlineAppsStore());
  return (
    <Group
      title="Где подсказывать"
      info={
        <>
          <p>
            Выключите подсказки там, где они не нужны. Быстрее всего — <span className="st-kbd">Ctrl+Alt+X</span> прямо в приложении или пункт «Не подсказывать в …» в меню •••.
          </p>
          <p>В выключенных приложениях Vuvodidizo не читает ни поле, ни переписку, и всплывающая кнопка не появляется. Окно вариантов по сочетанию работает как обычно.</p>
          <p>Codex и ChatGPT изначально выключены. Включить их можно здесь.</p>
          <p>Наличие приложения в списке не гарантирует поддержку каждого его поля.</p>
        </>
      }
    >
      {installed === null ? (
        <Row label="Ищу приложения на этом компьютере…" />
      ) : (
        shownAppGroups(installed, excluded).map((group) => (
          <div key={group.title} className="st-app-group">
            <h3 className="st-subheading">{group.title}</h3>
            {group.rows.map((row) => (
              <Row
                key={row.bundle}
                label={row.name}
                htmlFor={'app-' + row.bundle}
                control={<Switch id={'app-' + row.bundle} checked={row.on} onChange={(on) => store.setApp(row.bundle, row.name, on)} />}
              />
            ))}
          </div>
        ))
      )}
      {installError && <p className="st-error">{installError}</p>}
      {error && <p className="st-error" role="alert">{error}</p>}
    </Group>
  );
}

export default function InlineTab({ hotkeysFocus }: TabProps) {
  const [state, store] = useStore(() => new InlineStore());
  const [visible, setVisible] = useState(true);
  useEffect(() => {
    // The recorder listens only while this tab is what the user sees.
    const panel = document.getElementById('section-inline');
    if (!panel) return;
    const update = () => setVisible(!panel.hidden && !panel.closest('[hidden]') && document.visibilityState !== 'hidden');
    update();
    const observer = new MutationObserver(update);
    for (let node: HTMLElement | null = panel; node; node = node.parentElement) {
      observer.observe(node, { attributes: true, attributeFilter: ['hidden'] });
    }
    document.addEventListener('visibilitychange', update);
    return () => {
      observer.disconnect();
      document.removeEventListener('visibilitychange', update);
    };
  }, [hotkeysFocus]);
  return (
    <>
      <StatusLine state={state} store={store} />
      <InlineGroup state={state} store={store} />
      <Group
        title="Сочетание клавиш"
        id={HOTKEYS_BLOCK_ID}
        info="Выделите сообщение в любом приложении и нажмите сочетание: появятся несколько ответов в нужном тоне."
      >
        <Row
          label="Окно вариантов"
          stacked
          info={
            <>
              <p>Если по сочетанию открывается другое приложение, например ChatGPT, Wispr Flow или Raycast, выберите или запишите другое.</p>
              <p>Зачёркнутые сочетания заняты другим приложением или системой.</p>
            </>
          }
          control={<HotkeyChooser compact active={visible} />}
        />
        <SelectionHintRow state={state} store={store} />
      </Group>
      {state.status?.available === true && <AppsGroup />}
    </>
  );
}
