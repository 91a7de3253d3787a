// The account block of the tab "Приложение": the sign-in providers the service offers, starting a
// sign-in by e-mail or in the browser, who is signed in, and why a sign-in did not complete.
import { useRef } from 'react';
import { AccountStore, canSendEmail } from '../../../settings/accountStore';
import { LOGIN_FAILURE_TEXTS, providerName } from '../../../settings/login';
import { Group, Row } from '../ui';
import { useStore } from './useStore';

export default function AccountBlock() {
  const [state, store] = useStore(() => new AccountStore());
  const { providers, account, failure, email, emailState } = state;
  const block = useRef<HTMLDivElement>(null);

  const info =
    'Без входа всё работает так же. Сведения о вас, сценарии, манера письма и история хранятся на этом компьютере: вход не переносит их на другое устройство и не восстанавливает после переустановки. После входа сервер хранит вашу почту в зашифрованном виде.';

  if (account) {
    return (
      <Group title="Аккаунт" info={info}>
        <div ref={block} data-block="account">
          <Row
            label={'Вход через ' + providerName(account.provider)}
            sub={account.email ?? undefined}
            control={
              <button
                type="button"
                className="st-secondary"
                onClick={() => store.signOut()}
              >
                Выйти
              </button>
            }
          />
          {failure && (
            <p className="st-error" role="alert">
              {'Новый вход не завершён: ' + LOGIN_FAILURE_TEXTS[failure] + ' Вы по-прежнему вошли через ' + providerName(account.provider) + '.'}{' '}
              <button type="button" className="st-text-button" onClick={() => store.forgetFailure()}>
                Скрыть
              </button>
            </p>
          )}
        </div>
      </Group>
    );
  }

  if (providers.length === 0 && !failure) return null;
  const emailOffered = providers.some((p) => p.id === 'email');
  return (
    <Group title="Аккаунт" info={info}>
      <div ref={block} data-block="account">
        <Row
          label="Войти"
          sub="По желанию: без входа всё работает так же"
          stacked
          control={
            <div className="st-signin">
              <div className="st-chips">
                {providers
                  .filter((p) => p.id !== 'email')
                  .map((p) => (
                    <button
                      key={p.id}
                      type="button"
                      className="st-chip"
                      onClick={() => store.openProvider(p.id)}
                    >
                      {typeof p.title === 'string' && p.title ? p.title : providerName(p.id)}
                    </button>
                  ))}
              </div>
              {emailOffered && (
                <form
                  className="st-inline-form"
                  onSubmit={(e) => {
                    e.preventDefault();
                    store.sendEmail();
                  }}
                >
                  <input
                    type="email"
                    aria-label="Почта для входа"
                    placeholder="Почта для входа"
                    maxLength={254}
                    value={email}
                    onChange={(e) => store.setEmail(e.currentTarget.value)}
                  />
                  <button type="submit" className="st-secondary" disabled={!canSendEmail(state)}>
                    Прислать ссылку
                  </button>
                </form>
              )}
              {emailState === 'sent' && <p className="st-hint" role="status">Письмо отправлено. Откройте ссылку из него на этом компьютере.</p>}
              {emailState === 'failed' && <p className="st-error" role="alert">Не получилось отправить письмо, попробуйте ещё раз.</p>}
            </div>
          }
        />
        {failure && (
          <p className="st-error" role="alert">
            {'Вход не завершён: ' + LOGIN_FAILURE_TEXTS[failure]}{' '}
            <button
              type="button"
              className="st-text-button"
              onClick={() => {
                store.restart();
                block.current?.querySelector<HTMLElement>('.st-signin button, .st-signin input')?.focus();
              }}
            >
              Начать вход заново
            </button>
          </p>
        )}
      </div>
    </Group>
  );
}
