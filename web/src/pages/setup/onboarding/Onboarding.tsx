// The first-run guide: with whom the user writes, in which manner, a try in the training chat, the
// access step and the finish. In the access-only mode it opens at the access step.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { listen } from '../../../bridge';
import { invokeCommand, type HotkeyCheck, type InlineRuntimeStatus, type Permissions } from '../../../commands';
import { currentHotkeyLabel, loadHotkey, loadHotkeyConflict } from '../../../hotkeys';
import { autoPasteOn, loadProfile, type Role } from '../../../personal/profile';
import {
  SCENARIO_INSTRUCTIONS_LIMIT,
  SCENARIO_KINDS,
  SCENARIO_NAME_LIMIT,
  activeScenario,
  loadScenarios,
  newScenario,
  saveScenario,
  scenarioKind,
  uniqueScenarioName,
  type ScenarioKindId,
  type WritingScenario,
} from '../../../personal/scenarios';
import { trackEvent } from '../../../service/analytics';
import TrainingChat from '../training/TrainingChat';
import HotkeyChooser from '../tabs/HotkeyChooser';
import { BrandMark, InfoTip, LinkButton, PERSONAL_CONTACT_URL, SUPPORT_CHAT_URL, VoiceChooser } from '../ui';
import Access from './Access';
import {
  CUSTOM_DEFAULT_NAME,
  FLOW,
  PERMISSION_POLL_MS,
  STEPS,
  TEXTS,
  accessGranted,
  autostartChoice,
  finishLabel,
  inlineMode,
  offeredKinds,
  readyToFinish,
  resumeStep,
  stepNumber,
  storeStep,
  usableScenario,
  type AutostartStatus,
  type StepId,
} from './state';
import './onboarding.css';

export interface OnboardingProps {
  accessOnly: boolean;
  roles: readonly Role[];
  onFinish: (autostart: boolean | null) => Promise<void>;
}

// Small line icons of the scenario kinds (24 x 24).
const KIND_ICONS: Record<ScenarioKindId, string> = {
  colleagues: 'M9 4h6a2 2 0 0 1 2 2v1h3a1 1 0 0 1 1 1v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a1 1 0 0 1 1-1h3V6a2 2 0 0 1 2-2Zm0 3h6V6H9v1Zm-4 2v3h14V9H5Zm0 5v4h14v-4h-6v1h-2v-1H5Z',
  clients: 'M12 4a4 4 0 1 1 0 8 4 4 0 0 1 0-8Zm0 2a2 2 0 1 0 0 4 2 2 0 0 0 0-4Zm0 8c4 0 7 2 7 4.5V20H5v-1.5C5 16 8 14 12 14Zm0 2c-2.6 0-4.5 1.1-4.9 2h9.8c-.4-.9-2.3-2-4.9-2Z',
  support: 'M12 3a8 8 0 0 1 8 8v5a3 3 0 0 1-3 3h-3v-2h3a1 1 0 0 0 1-1h-3v-6h3a6 6 0 0 0-12 0h3v6H5a2 2 0 0 1-1-.3V11a8 8 0 0 1 8-8Zm-6 10v2h1v-2H6Zm11 0v2h1v-2h-1Z',
  sales: 'M4 19h16v2H2V3h2v16Zm3-3-1.4-1.4L10 10.2l3 3 5.6-5.6H16V5.6h6v6h-2V9l-7 7-3-3L7 16Z',
  projects: 'M6 2h9l5 5v13a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2Zm8 2v4h4l-4-4ZM6 4v16h12V10h-6V4H6Zm2 9h8v2H8v-2Zm0 4h8v2H8v-2Z',
  personal: 'M4 4h16a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H8l-4 4V6a2 2 0 0 1 2-2Zm0 2v11.2L7.2 16H20V6H4Zm3 3h10v2H7V9Zm0 3h7v2H7v-2Z',
  custom: 'm15.2 3.6 5.2 5.2L9.2 20H4v-5.2L15.2 3.6Zm0 2.8L6 15.6V18h2.4l9.2-9.2-2.4-2.4Z',
};

export default function Onboarding({ accessOnly, roles, onFinish }: OnboardingProps) {
  const startedAt = useRef(Date.now());
  const [step, setStep] = useState<StepId>(() => (accessOnly ? 'access' : resumeStep()));
  const fallback = useMemo(() => newScenario('colleagues'), []);
  const [scenario, setScenario] = useState<WritingScenario | null>(activeScenario);
  const [skip, setSkip] = useState<WritingScenario | null>(null);
  const [message, setMessage] = useState('');
  const [permissions, setPermissions] = useState<Permissions | null>(null);
  const [permFailed, setPermFailed] = useState(false);
  const [hotkeyLabel, setHotkeyLabel] = useState(currentHotkeyLabel);
  const [hotkeyFree, setHotkeyFree] = useState(true);
  const [inline, setInline] = useState<InlineRuntimeStatus | null>(null);
  const [autostart, setAutostart] = useState<AutostartStatus>('unavailable');
  const contentRef = useRef<HTMLDivElement>(null);
  const firstRender = useRef(true);

  // What the guide watches while it lives.
  useEffect(() => {
    let live = true;
    const poll = () =>
      invokeCommand('permissions').then(
        (p) => {
          if (!live) return;
          setPermissions(p);
          setPermFailed(false);
        },
        () => {
          if (!live) return;
          setPermissions(null);
          setPermFailed(true);
        },
      );
    void poll();
    const timer = setInterval(() => void poll(), PERMISSION_POLL_MS);
    loadHotkey().then((info) => live && info && setHotkeyLabel(info.label));
    const takeCheck = (check: HotkeyCheck | null) => {
      if (live && check) setHotkeyFree(check.free !== false);
    };
    loadHotkeyConflict().then(takeCheck);
    const stopConflict = listen<HotkeyCheck>('hotkey-conflict', takeCheck);
    invokeCommand('inline_status').then((s) => live && setInline(s), () => undefined);
    const stopInline = listen<InlineRuntimeStatus>('inline-settings-changed', (s) => setInline(s));
    invokeCommand('autostart_status').then((s) => live && setAutostart(s), () => undefined);
    return () => {
      live = false;
      clearInterval(timer);
      stopConflict();
      stopInline();
    };
  }, []);

  // Every step change: the step is stored, counted and its content takes the focus.
  useEffect(() => {
    storeStep(step);
    trackEvent('onboarding_step', { step, flow: FLOW });
    if (firstRender.current) {
      firstRender.current = false;
      return;
    }
    contentRef.current?.focus();
  }, [step]);

  const go = useCallback((next: StepId) => {
    setMessage('');
    setStep(next);
  }, []);

  // `keepTyped`: the field being typed in keeps its text as typed (the store trims what it keeps).
  const saveChoice = (target: StepId, chosen: WritingScenario | null = scenario, keepTyped = false): boolean => {
    try {
      if (!chosen) throw new Error('no scenario');
      const saved = saveScenario(chosen, true);
      setScenario(keepTyped ? chosen : saved);
      setSkip(null);
      if (target !== step) go(target);
      return true;
    } catch {
      setMessage(TEXTS.saveFailed);
      return false;
    }
  };

  const observed = { permissions, hotkeyFree, inline: inlineMode(inline) };
  const granted = accessGranted(observed);
  const ready = readyToFinish(observed);

  const progress = (
    <Progress
      step={step}
      clickable={!accessOnly}
      onPick={(target) => {
        if (target === step) return;
        if (step === 'goal' && usableScenario(scenario)) saveChoice(target);
        else go(target);
      }}
    />
  );

  const recheck = async () => {
    try {
      const p = await invokeCommand('permissions');
      setPermissions(p);
      setPermFailed(!p.accessibility || !p.screen);
    } catch {
      setMessage(TEXTS.recheckFailed);
    }
  };

  const profileRole = loadProfile().role;
  const roleId = roles.some((r) => r.id === profileRole) ? profileRole : (roles[0]?.id ?? profileRole);

  let body: ReactNode;
  switch (step) {
    case 'goal':
      body = (
        <GoalStep
          scenario={scenario}
          message={message}
          progress={progress}
          onChoose={(kind) => {
            if (scenario?.kind === kind) return;
            setScenario(loadScenarios().find((s) => s.kind === kind) ?? newScenario(kind));
            trackEvent('onboarding_goal', { kind, flow: FLOW });
          }}
          onRename={(name) => scenario && setScenario({ ...scenario, name })}
          onNext={() => saveChoice('voice')}
          onSkip={() => {
            trackEvent('onboarding_skip', { step: 'goal' });
            setSkip(usableScenario(scenario) ? scenario : fallback);
            go('try');
          }}
        />
      );
      break;
    case 'voice':
      body = (
        <VoiceStep
          scenario={scenario ?? fallback}
          message={message}
          progress={progress}
          onBack={() => go('goal')}
          onChange={(changed, voiceChanged) => {
            setScenario(changed);
            if (voiceChanged) trackEvent('onboarding_voice', { kind: changed.kind, voice: changed.voice });
            saveChoice('voice', changed, true);
          }}
          onNext={() => {
            const current = scenario ?? fallback;
            trackEvent('onboarding_voice', { kind: current.kind, voice: current.voice });
            saveChoice('try', current);
          }}
        />
      );
      break;
    case 'try':
      body = (
        <TrainingChat
          scenario={skip ?? scenario ?? fallback}
          roleId={roleId}
          progress={progress}
          onBack={() => go(skip ? 'goal' : 'voice')}
          onNext={() => go('access')}
        />
      );
      break;
    case 'access':
      body = (
        <Access
          permissions={permissions}
          failed={permFailed}
          hotkeyLabel={hotkeyLabel}
          inline={observed.inline}
          message={message}
          progress={progress}
          onBack={() => go('try')}
          onNext={() => go('done')}
          onRecheck={() => void recheck()}
        />
      );
      break;
    case 'done':
      body = (
        <DoneStep
          granted={granted}
          ready={ready}
          hotkeyFree={hotkeyFree}
          hotkeyLabel={hotkeyLabel}
          inline={observed.inline}
          autostart={autostart}
          message={message}
          progress={progress}
          onHotkey={(label) => {
            setHotkeyLabel(label);
            setHotkeyFree(true);
          }}
          onBack={() => go('access')}
          onFinish={async (checked) => {
            if (!granted) {
              go('access');
              return;
            }
            setMessage('');
            try {
              await onFinish(autostartChoice(autostart, checked));
            } catch {
              setMessage(TEXTS.finishFailed);
              throw new Error('finish failed');
            }
            trackEvent('onboarding_completed', {
              flow: FLOW,
              access: permissions?.accessibility === true,
              screen: permissions?.screen === true,
              ms: Date.now() - startedAt.current,
            });
          }}
        />
      );
      break;
  }

  return (
    <div className="st-page ob" data-step={step} ref={contentRef} tabIndex={-1}>
      {body}
    </div>
  );
}

// ── Progress bar ────────────────────────────────────────────────────────────────────────────

function Progress({ step, clickable, onPick }: { step: StepId; clickable: boolean; onPick: (step: StepId) => void }) {
  const at = stepNumber(step);
  const current = STEPS[at - 1];
  return (
    <nav className="ob-progress" aria-label={`Шаг ${at} из ${STEPS.length}: ${current.title}`}>
      {STEPS.map((s, i) => (
        <button
          key={s.id}
          type="button"
          className={'ob-progress-step' + (i + 1 < at ? ' ob-passed' : '') + (s.id === step ? ' ob-current' : '')}
          aria-label={`Шаг ${i + 1}: ${s.title}`}
          aria-current={s.id === step ? 'step' : undefined}
          disabled={!clickable}
          onClick={() => onPick(s.id)}
        >
          <span className="ob-progress-dot" aria-hidden="true" />
          <span className="ob-progress-title">{s.title}</span>
        </button>
      ))}
    </nav>
  );
}

// ── Step "goal" ─────────────────────────────────────────────────────────────────────────────

interface GoalProps {
  scenario: WritingScenario | null;
  message: string;
  progress: ReactNode;
  onChoose: (kind: ScenarioKindId) => void;
  onRename: (name: string) => void;
  onNext: () => void;
  onSkip: () => void;
}

function GoalStep({ scenario, message, progress, onChoose, onRename, onNext, onSkip }: GoalProps) {
  const custom = scenario?.kind === 'custom';
  const nameRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (custom) nameRef.current?.focus();
  }, [custom]);
  const kindButton = (kind: ScenarioKindId, className: string) => {
    const info = scenarioKind(kind)!;
    const chosen = scenario?.kind === kind;
    return (
      <button key={kind} type="button" className={className + (chosen ? ' ob-chosen' : '')} aria-pressed={chosen} onClick={() => onChoose(kind)}>
        <span className="ob-kind-icon" aria-hidden="true">
          <svg viewBox="0 0 24 24" width="20" height="20" fill="currentColor">
            <path d={KIND_ICONS[kind]} />
          </svg>
        </span>
        <span className="ob-kind-text">
          <span className="ob-kind-name">{info.name}</span>
          {kind !== 'custom' && <span className="ob-kind-description">{info.description}</span>}
        </span>
        {chosen && (
          <span className="ob-check" aria-hidden="true">
            ✓
          </span>
        )}
      </button>
    );
  };
  return (
    <>
      <div className="st-scroll ob-body">
        <BrandMark tagline />
        <h1 className="st-heading">С кем вы чаще переписываетесь?</h1>
        <p className="st-lead">Подберём ответ для вашей переписки.</p>
        <div className="ob-kinds" role="group" aria-label="С кем вы переписываетесь">
          {offeredKinds(SCENARIO_KINDS).map((kind) => kindButton(kind, 'ob-kind'))}
        </div>
        {kindButton('custom', 'ob-kind ob-kind-custom')}
        {custom && scenario && (
          <input
            ref={nameRef}
            className="ob-input"
            aria-label="Название сценария"
            maxLength={SCENARIO_NAME_LIMIT}
            placeholder="Например, с партнёрами"
            value={scenario.name === CUSTOM_DEFAULT_NAME ? '' : scenario.name}
            onChange={(e) => onRename(e.currentTarget.value.slice(0, SCENARIO_NAME_LIMIT))}
          />
        )}
      </div>
      <footer className="st-footer ob-footer">
        {message && (
          <p className="st-error ob-message" role="alert">
            {message}
          </p>
        )}
        <p className="ob-footnote">
          Начнём с одного сценария.
          <br />
          Другие можно добавить позже, со своим стилем.
        </p>
        {progress}
        <button type="button" className="st-text-button" onClick={onSkip}>
          Сразу попробовать
        </button>
        <button type="button" className="st-primary" disabled={!usableScenario(scenario)} onClick={onNext}>
          Подобрать стиль <span aria-hidden="true">→</span>
        </button>
      </footer>
    </>
  );
}

// ── Step "voice" ────────────────────────────────────────────────────────────────────────────

interface VoiceProps {
  scenario: WritingScenario;
  message: string;
  progress: ReactNode;
  onBack: () => void;
  onChange: (scenario: WritingScenario, voiceChanged: boolean) => void;
  onNext: () => void;
}

function VoiceStep({ scenario, message, progress, onBack, onChange, onNext }: VoiceProps) {
  const [wishesOpen, setWishesOpen] = useState(scenario.instructions !== '');
  return (
    <>
      <div className="st-scroll ob-body">
        <button type="button" className="st-text-button ob-back" onClick={onBack}>
          ← Назад
        </button>
        <BrandMark />
        <p className="ob-overline">{scenario.name}</p>
        <h1 className="st-heading">Как вы пишете?</h1>
        <p className="st-lead">Подсказки подстроятся под вашу манеру.</p>
        <VoiceChooser kind={scenario.kind} voice={scenario.voice} onChange={(voice) => onChange({ ...scenario, voice }, true)} />
        {wishesOpen ? (
          <label className="ob-wishes">
            <span>Свои пожелания к стилю</span>
            <input
              className="ob-input"
              maxLength={SCENARIO_INSTRUCTIONS_LIMIT}
              placeholder="Например, без эмодзи и всегда на вы"
              value={scenario.instructions}
              onChange={(e) => onChange({ ...scenario, instructions: e.currentTarget.value.slice(0, SCENARIO_INSTRUCTIONS_LIMIT) }, false)}
            />
          </label>
        ) : (
          <button type="button" className="st-text-button ob-wishes-open" onClick={() => setWishesOpen(true)}>
            <span aria-hidden="true">+</span> Свои пожелания
          </button>
        )}
      </div>
      <footer className="st-footer ob-footer">
        {message && (
          <p className="st-error ob-message" role="alert">
            {message}
          </p>
        )}
        <p className="ob-footnote">Стиль можно поменять в любой момент.</p>
        {progress}
        <button type="button" className="st-primary" onClick={onNext}>
          Попробовать в чате <span aria-hidden="true">→</span>
        </button>
      </footer>
    </>
  );
}

// ── Step "done" ─────────────────────────────────────────────────────────────────────────────

interface DoneProps {
  granted: boolean;
  ready: boolean;
  hotkeyFree: boolean;
  hotkeyLabel: string;
  inline: ReturnType<typeof inlineMode>;
  autostart: AutostartStatus;
  message: string;
  progress: ReactNode;
  onHotkey: (label: string) => void;
  onBack: () => void;
  onFinish: (autostartChecked: boolean) => Promise<void>;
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

function DoneStep({ granted, ready, hotkeyFree, hotkeyLabel, inline, autostart, message, progress, onHotkey, onBack, onFinish }: DoneProps) {
  const [checked, setChecked] = useState(true);
  const [saving, setSaving] = useState(false);
  const [revision, setRevision] = useState(0);
  const missingKinds = offeredKinds(SCENARIO_KINDS).filter((kind) => !loadScenarios().some((s) => s.kind === kind));
  void revision;

  const finish = async () => {
    setSaving(true);
    try {
      await onFinish(checked);
    } catch {
      setSaving(false);
    }
  };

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
            Несколько вариантов по <span className="st-kbd">{hotkeyLabel}</span>
          </h2>
          <p>
            {'Выделите сообщение, нажмите сочетание и выберите вариант. '}
            {autoPasteOn() ? 'Ответ встанет в поле, отправляете вы.' : 'Ответ скопируется, вставьте его и отправьте.'}
          </p>
          {!hotkeyFree && (
            <p className="ob-warning" role="alert">
              {ready
                ? 'Сочетание занято другим приложением. Пока работает только подсказка в пустом поле, лучше выбрать другое сочетание.'
                : 'Сочетание занято другим приложением. Выберите другое, чтобы вызывать Vuvodidizo.'}
            </p>
          )}
          <details className="ob-details" open={!hotkeyFree || undefined}>
            <summary>Изменить сочетание</summary>
            <HotkeyChooser onChanged={onHotkey} />
          </details>
        </section>
        {missingKinds.length > 0 && (
          <section className="ob-section">
            <h2 className="ob-section-title">Сценарии для других переписок</h2>
            <p>
              С коллегами, друзьями и клиентами пишут по-разному. Добавьте сценарии и переключайте их клавишами <span className="st-kbd">Ctrl+Alt+S</span>, пока
              видна подсказка, или в меню •••.
            </p>
            <div className="ob-add-kinds">
              {missingKinds.map((kind) => {
                const name = scenarioKind(kind)!.name;
                return (
                  <button
                    key={kind}
                    type="button"
                    className="st-chip"
                    onClick={() => {
                      try {
                        saveScenario({ ...newScenario(kind), name: uniqueScenarioName(name) }, false);
                      } catch {
                        // nothing stored: the button stays
                      }
                      setRevision((n) => n + 1);
                    }}
                  >
                    {'+ ' + name}
                  </button>
                );
              })}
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
      <footer className="st-footer ob-footer ob-footer-done">
        {message && (
          <p className="st-error ob-message" role="alert">
            {message}
          </p>
        )}
        {autostart !== 'unavailable' && (
          <label className="ob-autostart">
            <input type="checkbox" checked={checked} onChange={(e) => setChecked(e.currentTarget.checked)} />
            Запускать Vuvodidizo при входе в систему
          </label>
        )}
        {progress}
        {granted ? (
          <>
            <button type="button" className="st-secondary" onClick={onBack}>
              Назад
            </button>
            <button type="button" className="st-primary" disabled={saving || !ready} onClick={() => void finish()}>
              {finishLabel(saving, ready)}
            </button>
          </>
        ) : (
          <button type="button" className="st-primary" onClick={onBack}>
            Подключить доступ
          </button>
        )}
      </footer>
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
