// The account block of the tab "Приложение": the sign-in providers the service offers, starting a
// sign-in by e-mail or in the browser, who is signed in, and why a sign-in did not complete.
import { useCallback, useEffect, useRef, useState } from 'react';
import { fetchProviders, signOut, signedInAccount, startEmailLogin, type Account, type Provider } from '../../../service/signin';
import { PAGE_EVENTS } from '../../../service/storage';
import { LOGIN_FAILURE_TEXTS, clearLoginFailure, loginFailure, openProviderLogin, providerName, type LoginFailure } from '../../../settings/login';
import { Group, Row } from '../ui';

type EmailState = 'idle' | 'sending' | 'sent' | 'failed';

export default function AccountBlock() {
  const [providers, setProviders] = useState<Provider[]>([]);
  const [account, setAccount] = useState<Account | null>(signedInAccount);
  const [failure, setFailure] = useState<LoginFailure | null>(loginFailure);
  const [email, setEmail] = useState('');
  const [emailState, setEmailState] = useState<EmailState>('idle');
  const block = useRef<HTMLDivElement>(null);
  const loads = useRef(0);

  const loadProviders = useCallback(() => {
    const load = ++loads.current;
    void fetchProviders().then((list) => load === loads.current && setProviders(list));
  }, []);

  const forgetFailure = () => {
    clearLoginFailure();
    setFailure(null);
  };

  useEffect(() => {
    loadProviders();
    const onAccount = () => {
      setAccount(signedInAccount());
      setEmailState('idle');
      forgetFailure();
    };
    const onFailed = () => setFailure(loginFailure());
    window.addEventListener(PAGE_EVENTS.apiBaseChanged, loadProviders);
    window.addEventListener(PAGE_EVENTS.accountChanged, onAccount);
    window.addEventListener(PAGE_EVENTS.loginFailed, onFailed);
    return () => {
      window.removeEventListener(PAGE_EVENTS.apiBaseChanged, loadProviders);
      window.removeEventListener(PAGE_EVENTS.accountChanged, onAccount);
      window.removeEventListener(PAGE_EVENTS.loginFailed, onFailed);
    };
  }, [loadProviders]);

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
                onClick={() => {
                  signOut();
                  forgetFailure();
                  setAccount(null);
                }}
              >
                Выйти
              </button>
            }
          />
          {failure && (
            <p className="st-error" role="alert">
              {'Новый вход не завершён: ' + LOGIN_FAILURE_TEXTS[failure] + ' Вы по-прежнему вошли через ' + providerName(account.provider) + '.'}{' '}
              <button type="button" className="st-text-button" onClick={forgetFailure}>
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
                      onClick={() => {
                        forgetFailure();
                        void openProviderLogin(p.id);
                      }}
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
                    if (!email.includes('@') || emailState === 'sending') return;
                    setEmailState('sending');
                    void startEmailLogin(email.trim()).then((ok) => setEmailState(ok ? 'sent' : 'failed'));
                  }}
                >
                  <input
                    type="email"
                    aria-label="Почта для входа"
                    placeholder="Почта для входа"
                    maxLength={254}
                    value={email}
                    onChange={(e) => setEmail(e.currentTarget.value)}
                  />
                  <button type="submit" className="st-secondary" disabled={!email.includes('@') || emailState === 'sending'}>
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
                forgetFailure();
                setEmailState('idle');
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
