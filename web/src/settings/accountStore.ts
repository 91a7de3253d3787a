// The state of the account block: the sign-in providers the service offers, who is signed in,
// starting a sign-in by e-mail or in the browser, and why the last sign-in did not complete.

import { fetchProviders, signOut, signedInAccount, startEmailLogin, type Account, type Provider } from '../service/signin';
import { PAGE_EVENTS } from '../service/storage';
import { clearLoginFailure, loginFailure, openProviderLogin, type LoginFailure } from './login';
import { Store } from './store';

export type EmailState = 'idle' | 'sending' | 'sent' | 'failed';

export interface AccountState {
  providers: Provider[];
  account: Account | null;
  failure: LoginFailure | null;
  email: string;
  emailState: EmailState;
}

/** An address with "@" can be sent, once at a time. */
export function canSendEmail(state: AccountState): boolean {
  return state.email.includes('@') && state.emailState !== 'sending';
}

export class AccountStore extends Store<AccountState> {
  private loads = 0;

  constructor() {
    super({ providers: [], account: signedInAccount(), failure: loginFailure(), email: '', emailState: 'idle' });
  }

  protected started(): void {
    this.loadProviders();
    const loadProviders = () => this.loadProviders();
    const onAccount = () => {
      this.set({ account: signedInAccount(), emailState: 'idle' });
      this.forgetFailure();
    };
    const onFailed = () => this.set({ failure: loginFailure() });
    const events: Array<[string, () => void]> = [
      [PAGE_EVENTS.apiBaseChanged, loadProviders], [PAGE_EVENTS.accountChanged, onAccount], [PAGE_EVENTS.loginFailed, onFailed],
    ];
    for (const [name, handler] of events) window.addEventListener(name, handler);
    this.onStop(() => {
      for (const [name, handler] of events) window.removeEventListener(name, handler);
    });
  }

  /** Only the answer to the newest load counts: the service address may change in between. */
  private loadProviders(): void {
    const load = ++this.loads;
    const current = this.current();
    void fetchProviders().then((providers) => current() && load === this.loads && this.set({ providers }));
  }

  forgetFailure(): void {
    clearLoginFailure();
    this.set({ failure: null });
  }

  signOut(): void {
    signOut();
    this.forgetFailure();
    this.set({ account: null });
  }

  openProvider(id: string): void {
    this.forgetFailure();
    void openProviderLogin(id);
  }

  setEmail(email: string): void {
    this.set({ email });
  }

  sendEmail(): void {
    if (!canSendEmail(this.state)) return;
    this.set({ emailState: 'sending' });
    const current = this.current();
    void startEmailLogin(this.state.email.trim()).then((ok) => current() && this.set({ emailState: ok ? 'sent' : 'failed' }));
  }

  /** "Начать вход заново": the failure and the e-mail outcome go away. */
  restart(): void {
    this.forgetFailure();
    this.set({ emailState: 'idle' });
  }
}
