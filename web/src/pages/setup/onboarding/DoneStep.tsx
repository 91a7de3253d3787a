// The last step: how to summon the assistant in the user's own chats, the hotkey, more scenarios,
// autostart and the finish; without access it sends the user back to the access step.
import type { ReactNode } from 'react';
import { autoPasteOn } from '../../../personal/profile';
import { scenarioKind } from '../../../personal/scenarios';
import HotkeyChooser from '../tabs/HotkeyChooser';
import { BrandMark, InfoTip, LinkButton, PERSONAL_CONTACT_URL, SUPPORT_CHAT_URL } from '../ui';
import { readiness, type OnboardingController, type OnboardingState } from './controller';
import { finishLabel } from './state';
import { StepFooter } from './StepFooter';

export interface DoneStepProps {
  state: OnboardingState;
  controller: OnboardingController;
  progress: ReactNode;
  onFinish: (autostart: boolean | null) => Promise<void>;
}

function AppChip({ name, letter, tint }: { name: string; letter: string; tint: string }) {
  return (
    <span className="ob-app" title={name}>
      <span className="ob-app-icon" style={{ background: tint }} aria-hidden="true">
        {letter}
      </span>
      {name}
    </span>
  );
}

export default function DoneStep({ state, controller, progress, onFinish }: DoneStepProps) {
  const { granted, ready, inline } = readiness(state);
  const back = () => controller.go('access');

  let inlineText: ReactNode;
  if (inline === 'unavailable') inlineText = <p>Автоподсказки не запустились. Пока используйте окно вариантов по сочетанию клавиш.</p>;
  else if (inline === 'off') inlineText = <p>Сейчас выключена. Включить можно в меню ••• → «Автоподсказки в поле ввода».</p>;
  else
    inlineText = (
      <>
        <p>Нажмите на пустое поле в чате, где последним написал собеседник. Tab вставит серую подсказку.</p>
        <div className="ob-apps">
          <span className="ob-apps-label">Проверено в</span>
          <AppChip name="Telegram" letter="✈" tint="#2aabee" />
          <AppChip name="Discord" letter="D" tint="#5865f2" />
          <AppChip name="Блокнот" letter="Б" tint="#5e9bd6" />
          <span className="ob-apps-info">
            <InfoTipWide />
          </span>
        </div>
      </>
    );

  const autostartBox = state.autostart !== 'unavailable' && (
    <label className="ob-autostart">
      <input type="checkbox" checked={state.autostartChecked} onChange={(e) => controller.setAutostartChecked(e.currentTarget.checked)} />
      Запускать Vuvodidizo при входе в систему
    </label>
  );

  return (
    <>
      <div className="st-scroll ob-body">
        <BrandMark />
        {granted ? (
          <h1 className="st-heading">Откройте свой чат</h1>
        ) : (
          <>
            <h1 className="st-heading">Осталось подключить доступ</h1>
            <p className="st-lead">Проба уже работает. Вернитесь к проверке доступа. Запускайте Vuvodidizo и мессенджер от обычного пользователя.</p>
          </>
        )}
        <section className="ob-section">
          <h2 className="ob-section-title">Подсказка в пустом поле</h2>
          {inlineText}
        </section>
        <section className="ob-section">
          <h2 className="ob-section-title">
            Несколько вариантов по <span className="st-kbd">{state.hotkeyLabel}</span>
          </h2>
          <p>
            {'Выделите сообщение, нажмите сочетание и выберите вариант. '}
            {autoPasteOn() ? 'Ответ встанет в поле, отправляете вы.' : 'Ответ скопируется, вставьте его и отправьте.'}
          </p>
          {!state.hotkeyFree && (
            <p className="ob-warning" role="alert">
              {ready
                ? 'Сочетание занято другим приложением. Пока работает только подсказка в пустом поле, лучше выбрать другое сочетание.'
                : 'Сочетание занято другим приложением. Выберите другое, чтобы вызывать Vuvodidizo.'}
            </p>
          )}
          <details className="ob-details" open={!state.hotkeyFree || undefined}>
            <summary>Изменить сочетание</summary>
            <HotkeyChooser onChanged={controller.hotkeyChanged} />
          </details>
        </section>
        {state.missingKinds.length > 0 && (
          <section className="ob-section">
            <h2 className="ob-section-title">Сценарии для других переписок</h2>
            <p>
              С коллегами, друзьями и клиентами пишут по-разному. Добавьте сценарии и переключайте их клавишами <span className="st-kbd">Ctrl+Alt+S</span>, пока
              видна подсказка, или в меню •••.
            </p>
            <div className="ob-add-kinds">
              {state.missingKinds.map((kind) => (
                <button key={kind} type="button" className="st-chip" onClick={() => controller.addKind(kind)}>
                  {'+ ' + scenarioKind(kind)!.name}
                </button>
              ))}
            </div>
          </section>
        )}
        <div className="ob-reminder">
          <span className="ob-tray-mark" aria-hidden="true">
            •••
          </span>
          <p>Vuvodidizo находится в области уведомлений рядом с часами. Нажмите на значок, чтобы сменить сценарий переписки или открыть настройки.</p>
        </div>
        <p className="ob-support">
          {'Что-то не работает? '}
          <LinkButton url={SUPPORT_CHAT_URL} text="Напишите в чат поддержки" /> <LinkButton url={PERSONAL_CONTACT_URL} text="или лично" />
        </p>
      </div>
      <StepFooter message={state.message} note={autostartBox} progress={progress} className="ob-footer-done">
        {granted ? (
          <>
            <button type="button" className="st-secondary" onClick={back}>
              Назад
            </button>
            <button type="button" className="st-primary" disabled={state.saving || !ready} onClick={() => void controller.finish(onFinish)}>
              {finishLabel(state.saving, ready)}
            </button>
          </>
        ) : (
          <button type="button" className="st-primary" onClick={back}>
            Подключить доступ
          </button>
        )}
      </StepFooter>
    </>
  );
}

function InfoTipWide() {
  return (
    <InfoTip label="Где ещё работает" text="Где ещё работает" wide>
      <p>Основные сценарии проверены в Telegram Desktop и Блокноте. Совместимость с остальными приложениями зависит от доступности их текстового поля.</p>
    </InfoTip>
  );
}
