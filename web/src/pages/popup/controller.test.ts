import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../bridge';
import type { CaptureRecord } from '../../commands';
import { storedEvents } from '../../service/analytics';
import type { SuggestCallbacks, SuggestRequest } from '../../service/suggest';
import { forbidNetwork, useMemoryStorage } from '../../service/test-support';
import type { RecognizedMessage } from '../../service/vision';
import { COPY_FAILED, IMPROVE_INSTRUCTION, NOTICE_TEXT, PopupController, type PopupState } from './controller';

// A fake native side: answers commands from a table, records every call, delivers events.
class FakeNative {
  calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  records: Array<CaptureRecord | null> = [];
  answers: Record<string, (args: Record<string, unknown>) => unknown> = {};

  constructor() {
    setTransport({
      invoke: async (name, args) => {
        this.calls.push({ name, args });
        if (name === 'take_summon') return this.records.shift() ?? null;
        const answer = this.answers[name];
        return answer ? answer(args) : null;
      },
    });
  }
  emit(event: string): void {
    window.__vuvo_receive?.(event, null);
  }
  named(name: string) {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }
}

// A fake service: every request stays open until the test drives its callbacks.
class FakeService {
  runs: Array<{ request: SuggestRequest; callbacks: SuggestCallbacks; signal?: AbortSignal }> = [];
  suggest = (request: SuggestRequest, callbacks: SuggestCallbacks, signal?: AbortSignal) => {
    this.runs.push({ request, callbacks, signal });
    return Promise.resolve();
  };
  get last() {
    return this.runs[this.runs.length - 1];
  }
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function capture(fields: Partial<CaptureRecord>): CaptureRecord {
  return {
    context: 'Привет!\nКогда созвонимся?', tone: 'calm', app: 'Telegram', host_app: 'telegram', mode: 'reply',
    messages: [{ role: 'them', text: 'Когда созвонимся?' }], draft: '', capture_ms: 40, ...fields,
  };
}

let native: FakeNative;
let service: FakeService;
let clock: number;
let popup: PopupController;

async function summon(fields: Partial<CaptureRecord> = {}): Promise<void> {
  native.records.push(capture(fields));
  native.emit('summon-ready');
  await flush();
}

function stream(...steps: Array<[number, string] | [number, string, 'done']>): void {
  for (const [index, text, done] of steps) {
    if (done) service.last.callbacks.onVariant(index, text);
    else service.last.callbacks.onDelta(index, text);
  }
}

beforeEach(() => {
  useMemoryStorage();
  forbidNetwork(); // analytics upload once 20 events are stored
  localStorage.setItem('answer_mode', 'three');
  native = new FakeNative();
  service = new FakeService();
  clock = 1_000;
  popup = new PopupController({ suggest: service.suggest, now: () => clock });
  popup.start();
});

afterEach(() => {
  popup.stop();
  setTransport(null);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('pop-up states from event sequences', () => {
  type Shown = Partial<Pick<PopupState, 'loading' | 'ownText' | 'pasteNote' | 'notice' | 'suppressed' | 'expected' | 'mode'>> & {
    variants?: Array<[string, boolean]>;
    error?: string | null;
    retry?: boolean;
    field?: string | null;
    pasted?: string[];
    requests?: number;
  };
  const cases: Array<[string, () => Promise<void> | void, Shown]> = [
    ['variants are shown while they stream', async () => {
      await summon();
      stream([0, 'Да, '], [0, 'давай'], [0, 'Да, давай в пять', 'done'], [1, 'Мож']);
    }, { loading: true, variants: [['Да, давай в пять', true], ['Мож', false]], field: 'Когда созвонимся?', requests: 1 }],
    ['the end of the stream stops loading', async () => {
      await summon();
      stream([0, 'Один', 'done'], [1, 'Два', 'done']);
      service.last.callbacks.onDone();
    }, { loading: false, variants: [['Один', true], ['Два', true]] }],
    ['a capture with neither text nor draft asks nothing and points to the access settings', async () => {
      await summon({ context: '  ', draft: '', messages: [] });
    }, { loading: false, requests: 0, error: 'Не вижу переписку. Откройте чат, выделите сообщение или поставьте курсор в пустое поле и нажмите Ctrl+Alt+Space. Запустите целевое приложение от обычного пользователя.', retry: false }],
    ['offline', async () => { await summon(); service.last.callbacks.onError('offline'); },
      { loading: false, error: 'Нет связи с сервером. Проверьте интернет.', retry: true }],
    ['timeout', async () => { await summon(); service.last.callbacks.onError('timeout'); },
      { error: 'Сервер долго отвечает.', retry: true }],
    ['server', async () => { await summon(); service.last.callbacks.onError('server'); },
      { error: 'Не получилось подобрать ответ.', retry: true }],
    ['empty from the service', async () => { await summon(); service.last.callbacks.onError('empty'); },
      { retry: false }],
    ['two summons in quick succession show only the second', async () => {
      native.records.push(capture({ context: 'первый' }), capture({ context: 'второй' }));
      native.emit('summon-ready');
      native.emit('summon-ready');
      await flush();
      expect(service.runs[0].signal?.aborted).toBe(true);
    }, { field: 'второй', requests: 2 }],
    ['a capture taken by an earlier call survives a later call that finds nothing', async () => {
      native.records.push(capture({ context: 'единственный' }), null);
      native.emit('summon-ready');
      native.emit('summon-ready');
      await flush();
    }, { field: 'единственный', requests: 1 }],
    ['a late piece of an abandoned request never reaches the view', async () => {
      await summon();
      const first = service.last;
      await summon({ context: 'ещё' });
      first.callbacks.onDelta(0, 'старое');
      first.callbacks.onDone();
    }, { loading: true, variants: [], requests: 2 }],
    ['a protected field shows only the notice', async () => { await summon({ mode: 'protected', context: '' }); },
      { notice: true }],
    ['"secure-field" replaces the card with the notice', async () => {
      await summon();
      native.emit('secure-field');
    }, { notice: true, loading: false, suppressed: false }],
    ['a blur right after the summon is ignored', async () => {
      await summon();
      clock += 299;
      native.emit('shell:blur');
    }, { suppressed: false, loading: true }],
    ['a later blur dismisses the pop-up', async () => {
      await summon();
      clock += 300;
      native.emit('shell:blur');
    }, { suppressed: true, loading: false }],
    ['"retry-summon" re-asks after a failure', async () => {
      await summon();
      service.last.callbacks.onError('timeout');
      native.emit('retry-summon');
    }, { loading: true, error: null, requests: 2 }],
    ['"retry-summon" while loading does nothing', async () => {
      await summon();
      native.emit('retry-summon');
    }, { requests: 1 }],
    ['a failed rewrite of the own text reopens the box with it', async () => {
      await summon();
      service.last.callbacks.onDone();
      popup.openOwn();
      popup.setOwnText('давай завтра');
      popup.rewriteOwn();
      service.last.callbacks.onError('server');
    }, { ownText: 'давай завтра', error: 'Не получилось подобрать ответ.', requests: 2 }],
    ['other capture modes ask in the selection mode', async () => { await summon({ mode: 'hover' }); },
      { mode: 'selection' }],
    ['the summon starts without the previous paste note and error', async () => {
      await summon();
      native.answers.paste = () => 'copied_manual';
      stream([0, 'Ок', 'done']);
      await popup.pick(0);
      await summon();
    }, { pasteNote: null, error: null, pasted: ['Ок'] }],
  ];

  it.each(cases)('%s', async (_name, run, shown) => {
    await run();
    await flush();
    const state = popup.state;
    if (shown.variants) expect(state.variants.map((v) => [v.text, v.done])).toEqual(shown.variants);
    if (shown.error !== undefined) expect(state.error?.text ?? null).toBe(shown.error);
    if (shown.retry !== undefined) expect(state.error?.retry).toBe(shown.retry);
    if (shown.field !== undefined) {
      const note = state.fieldNote;
      expect(typeof note === 'object' && note ? note.text : note).toBe(shown.field);
    }
    if (shown.requests !== undefined) expect(service.runs).toHaveLength(shown.requests);
    if (shown.pasted) expect(native.named('paste').map((a) => a.text)).toEqual(shown.pasted);
    for (const key of ['loading', 'ownText', 'pasteNote', 'notice', 'suppressed', 'expected', 'mode'] as const) {
      if (shown[key] !== undefined) expect(state[key]).toBe(shown[key]);
    }
  });
});

describe('picking', () => {
  it('takes only complete variants and opens the own box once loading ended', async () => {
    native.answers.paste = () => 'pasted';
    await summon();
    stream([0, 'Один', 'done'], [1, 'Два', 'done'], [2, 'Тр']);
    popup.takeIndex(2);
    popup.takeIndex(3);
    await flush();
    expect(native.named('paste')).toEqual([]);
    expect(popup.state.ownText).toBeNull();

    popup.takeIndex(1);
    await flush();
    expect(native.named('paste')).toEqual([{ text: 'Два', auto: true, expectedSelection: null, expectedDraft: null }]);
    expect(service.last.signal?.aborted).toBe(true);
  });

  it('opens the own box at the expected count', async () => {
    localStorage.setItem('answer_mode', 'two');
    await summon();
    stream([0, 'Один', 'done'], [1, 'Два', 'done']);
    service.last.callbacks.onDone();
    expect(popup.state.expected).toBe(2);
    popup.takeIndex(2);
    expect(popup.state.ownText).toBe('');
  });

  it.each([
    ['copied_manual', 'manual'],
    ['paste_unverified', 'unverified'],
    ['pasted', null],
  ])('shows the note of the answer %s', async (answer, note) => {
    native.answers.paste = () => answer;
    await summon();
    stream([0, 'Ок', 'done']);
    await popup.pick(0);
    expect(popup.state.pasteNote).toBe(note);
    expect(popup.state.pasteInFlight).toBe(false);
  });

  it.each([
    ['Выделение изменилось. Вызовите Vuvodidizo снова', 'Выделение изменилось. Вызовите Vuvodidizo снова'],
    ['', 'Не удалось вставить ответ.'],
  ])('shows a failed paste with the copy button (%j)', async (failure, text) => {
    native.answers.paste = () => Promise.reject(failure);
    await summon();
    stream([0, 'Ок', 'done']);
    await popup.pick(0);
    expect(popup.state.error).toEqual({ text, retry: false, access: false, copy: 'Ок' });
  });

  it('copies the answer by hand, and says so when that fails too', async () => {
    await summon();
    native.answers.paste = () => 'copied_manual';
    await popup.copyAnswer('Ок');
    expect(native.named('paste').at(-1)).toEqual({ text: 'Ок', auto: false, expectedSelection: null, expectedDraft: null });
    expect(popup.state).toMatchObject({ error: null, pasteNote: 'manual' });
    native.answers.paste = () => Promise.reject('нет буфера');
    await popup.copyAnswer('Ок');
    expect(popup.state.error).toEqual({ text: COPY_FAILED, retry: false, access: false, copy: 'Ок' });
  });

  it('keeps a second pick out while the first paste runs, and refuses picks after a blur', async () => {
    let answer: (value: string) => void = () => undefined;
    native.answers.paste = () => new Promise((resolve) => (answer = resolve));
    await summon();
    stream([0, 'Один', 'done'], [1, 'Два', 'done']);
    void popup.pick(0);
    void popup.pick(1);
    await flush();
    expect(native.named('paste')).toHaveLength(1);
    answer('pasted');
    await flush();

    await summon();
    stream([0, 'Три', 'done']);
    clock += 1_000;
    native.emit('shell:blur');
    await popup.pick(0);
    expect(native.named('paste')).toHaveLength(1);
  });

  it('pastes the own text as is with the own index', async () => {
    native.answers.paste = () => 'pasted';
    await summon();
    service.last.callbacks.onDone();
    popup.openOwn();
    popup.setOwnText('  давай завтра  ');
    popup.pasteOwn();
    await flush();
    expect(native.named('paste')[0].text).toBe('давай завтра');
  });
});

describe('improve modes', () => {
  it('sends the fixed instruction without context and guards the selection', async () => {
    native.answers.paste = () => 'pasted';
    await summon({ mode: 'improve', context: 'превет как дила', draft: '' });
    expect(service.last.request).toMatchObject({ context: '', customTone: IMPROVE_INSTRUCTION });
    stream([0, 'Привет, как дела?', 'done']);
    await popup.pick(0);
    expect(native.named('paste')[0]).toMatchObject({ expectedSelection: 'превет как дила', expectedDraft: null });
  });

  it('guards the original draft while the own text is re-asked', async () => {
    native.answers.paste = () => 'pasted';
    await summon({ mode: 'improve_draft', context: '', draft: 'черновик' });
    expect(service.last.request).toMatchObject({ draft: 'черновик', customTone: IMPROVE_INSTRUCTION });
    service.last.callbacks.onDone();
    popup.openOwn();
    popup.setOwnText('другой');
    popup.rewriteOwn();
    expect(service.last.request.draft).toBe('другой');
    stream([0, 'Другой.', 'done']);
    await popup.pick(0);
    expect(native.named('paste')[0]).toMatchObject({ expectedSelection: null, expectedDraft: 'черновик' });
  });
});

describe('tone and scenario for one answer', () => {
  it('re-asks with a built-in tone or a custom tone\'s instruction', async () => {
    localStorage.setItem('custom_tones', JSON.stringify([{ name: 'Пират', prompt: 'Пиши как пират' }]));
    await summon();
    popup.chooseTone('tone:humor');
    expect(service.last.request).toMatchObject({ tone: 'humor', customTone: '' });
    popup.chooseTone('custom:Пират');
    expect(service.last.request).toMatchObject({ tone: 'humor', customTone: 'Пиши как пират' });
    expect(popup.state.customToneName).toBe('Пират');
    popup.chooseTone('custom:Нет такого');
    expect(service.runs).toHaveLength(3);
  });
});

describe('dismissal and the notice', () => {
  it('closes the own box on the first Escape and hides the pop-up on the second', async () => {
    await summon();
    service.last.callbacks.onDone();
    popup.openOwn();
    popup.escape();
    expect(popup.state.ownText).toBeNull();
    expect(native.named('hide_popup')).toHaveLength(0);
    popup.escape();
    await flush();
    expect(native.named('hide_popup')).toHaveLength(1);
  });

  it('calls hide_notice on Escape while the notice is shown', async () => {
    await summon({ mode: 'protected', context: '' });
    popup.escape();
    await flush();
    expect(native.named('hide_notice')).toHaveLength(1);
    expect(native.named('hide_popup')).toHaveLength(0);
    expect(NOTICE_TEXT).toBe('В полях паролей, кодов подтверждения и карт Vuvodidizo не работает');
  });
});

describe('fit', () => {
  it('sends each size once, again after a failure, with the look\'s width and placement', async () => {
    await summon();
    await popup.fit(120.2);
    await popup.fit(120.2);
    expect(native.named('fit')).toEqual([{ height: 121, width: 460, above: true }]);

    native.answers.fit = () => Promise.reject('no monitor');
    await popup.fit(130);
    await popup.fit(130);
    expect(native.named('fit')).toHaveLength(3);

    native.answers.fit = () => null;
    localStorage.setItem('popup_look', 'classic');
    window.dispatchEvent(new Event('popup-look-changed'));
    await popup.fit(130);
    expect(native.named('fit').at(-1)).toEqual({ height: 130, width: 380, above: false });
  });

  it('sends the same size again after a scenario change, which redraws the card', async () => {
    await summon();
    await popup.fit(100);
    popup.chooseScenario('');
    await popup.fit(100);
    expect(native.named('fit')).toHaveLength(2);
    expect(service.runs).toHaveLength(2);
  });

  it('sends nothing before the first summon or while dismissed', async () => {
    const fresh = new PopupController({ suggest: service.suggest, now: () => clock });
    await fresh.fit(100);
    expect(native.named('fit')).toEqual([]);
    await summon();
    clock += 1_000;
    native.emit('shell:blur');
    await popup.fit(100);
    expect(native.named('fit')).toEqual([]);
  });
});

describe('start-up', () => {
  it('takes a capture published before the page listened', async () => {
    popup.stop();
    setTransport(null);
    native = new FakeNative();
    native.records.push(capture({ context: 'ждал' }));
    popup = new PopupController({ suggest: service.suggest, now: () => clock });
    popup.start();
    await flush();
    expect(service.last.request.context).toBe('ждал');
    expect(native.named('set_cloud_ocr')).toEqual([{ on: false }]);
  });
});

/** The analytics events the pop-up recorded, with their own fields. */
function tracked(...names: string[]): Array<[string, Record<string, unknown>]> {
  return storedEvents()
    .filter((e) => names.includes(e.name))
    .map((e) => {
      const { platform: _platform, app_version: _version, ...own } = e.props;
      return [e.name, own];
    });
}

describe('cloud recognition', () => {
  const said = (role: 'me' | 'them', text: string): RecognizedMessage => ({ role, text, sender: '' });
  const fourteen = [...Array.from({ length: 12 }, (_, i) => said(i % 2 ? 'me' : 'them', `реплика ${i}`)), said('them', 'Ты где?'), said('them', 'Ау')];

  it.each<[string, RecognizedMessage[] | null, { context: string; messages: number; mode: string; cloud: Record<string, unknown> }]>([
    ['answers the last incoming block and the last 12 messages', fourteen,
      { context: 'Ты где?\nАу', messages: 12, mode: 'cloud_ocr', cloud: { ok: true, messages: 14, code: 'ok' } }],
    ['finds no incoming message', [said('me', 'Я тут')],
      { context: 'Привет!\nКогда созвонимся?', messages: 1, mode: 'reply', cloud: { ok: false, messages: 1, code: 'no_incoming' } }],
    ['fails', null,
      { context: 'Привет!\nКогда созвонимся?', messages: 1, mode: 'reply', cloud: { ok: false, messages: 0, code: 'failed' } }],
  ])('goes on with what it found when recognition %s', async (_name, recognized, expected) => {
    localStorage.setItem('cloud_ocr', '1');
    const seen: unknown[] = [];
    popup.stop();
    popup = new PopupController({
      suggest: service.suggest,
      now: () => clock,
      recognizeChatImage: async (image, app) => {
        seen.push(image, app, popup.state.fieldNote, popup.state.suppressed, popup.state.loading);
        clock += 700;
        return recognized;
      },
    });
    popup.start();
    await flush();
    await summon({ screenshot: 'IMG', app: 'Telegram' });
    expect(seen).toEqual(['IMG', 'Telegram', 'recognizing', true, true]);
    const request = service.last.request;
    expect(request.context).toBe(expected.context);
    expect(request.messages).toHaveLength(expected.messages);
    if (recognized && expected.mode === 'cloud_ocr') {
      expect(request.messages).toEqual(recognized.slice(-12).map(({ role, text }) => ({ role, text })));
    }
    expect(popup.state.fieldNote).toEqual({ mode: expected.mode, text: expected.context.split('\n').at(-1) });
    expect(popup.state.suppressed).toBe(false);
    expect(tracked('cloud_ocr')).toEqual([['cloud_ocr', { host_app: 'telegram', ms: 700, ...expected.cloud }]]);
    expect(tracked('context_captured')[0][1]).toMatchObject({ source: expected.mode, messages: expected.messages });
  });

  it('leaves the screenshot alone while cloud recognition is off', async () => {
    const recognize = vi.fn(async () => [said('them', 'Другое')]);
    popup.stop();
    popup = new PopupController({ suggest: service.suggest, now: () => clock, recognizeChatImage: recognize });
    popup.start();
    await flush();
    await summon({ screenshot: 'IMG' });
    expect(recognize).not.toHaveBeenCalled();
    expect(service.last.request.context).toBe('Привет!\nКогда созвонимся?');
  });
});

describe('the about-me prompt', () => {
  it('is shown for a request with text once the uses are there, and not again right after', async () => {
    localStorage.setItem('ask_state', JSON.stringify({ uses: 5, lastAskedAt: 0, declines: 0 }));
    await summon({ context: ' ', draft: '', messages: [] });
    expect(popup.state.aboutMe).toBe(false);
    expect(JSON.parse(localStorage.getItem('ask_state')!).lastAskedAt).toBe(0);
    await summon();
    expect(popup.state.aboutMe).toBe(true);
    expect(JSON.parse(localStorage.getItem('ask_state')!)).toMatchObject({ uses: 5, declines: 0 });
    await summon();
    expect(popup.state.aboutMe).toBe(false);
  });
});

describe('learning the style from a pick', () => {
  const learnedCount = () => (JSON.parse(localStorage.getItem('style_stats') ?? '{"n":0}') as { n: number }).n;
  it.each<[string, boolean, string[], number | 'own', boolean]>([
    ['the only variant shown', false, ['Один'], 0, false],
    ['one of two variants', true, ['Один', 'Два'], 1, false],
    ['an own text beside one variant', true, ['Один'], 'own', false],
    ['one of two variants while a scenario is active', false, ['Один', 'Два'], 0, true],
  ])('%s: learns the style %s', async (_name, learns, variants, choice, scenario) => {
    if (scenario) {
      localStorage.setItem('writing_scenarios_v1', JSON.stringify([{ id: 's', kind: 'colleagues', name: 'Работа', voice: 'casual', instructions: '' }]));
      localStorage.setItem('active_writing_scenario', 's');
    }
    native.answers.paste = () => 'pasted';
    await summon();
    variants.forEach((text, index) => stream([index, text, 'done']));
    service.last.callbacks.onDone();
    if (choice === 'own') {
      popup.openOwn();
      popup.setOwnText('Моё');
      popup.pasteOwn();
    } else {
      void popup.pick(choice);
    }
    await flush();
    expect(native.named('paste')).toHaveLength(1);
    expect(learnedCount()).toBe(learns ? 1 : 0);
  });
});

describe('analytics of a request', () => {
  it('records a request, its variants, the pick and the paste with their fields', async () => {
    native.answers.paste = () => 'pasted';
    await summon({ app: 'Telegram  Desktop', capture_ms: 40 });
    clock += 100;
    stream([0, 'Один', 'done']);
    clock += 50;
    stream([1, 'Два 🙂', 'done']);
    service.last.callbacks.onDone();
    clock += 1_000;
    await popup.pick(1);
    popup.close();
    await flush();
    expect(tracked('context_captured', 'suggest_requested', 'suggest_shown', 'variant_picked', 'variant_inserted', 'suggest_dismissed')).toEqual([
      ['context_captured', {
        host_app: 'telegram', source: 'reply', messages: 1, has_reply_to: true, has_draft: false, app: 'Telegram_Desktop', ms: 40,
      }],
      ['suggest_requested', {
        tone: 'calm', source: 'selection', has_profile: true, has_traits: false, has_samples: false, app: 'desktop', host_app: 'telegram',
      }],
      ['suggest_shown', { host_app: 'telegram', tone: 'calm', n: 2, ttfv_ms: 100, total_ms: 150 }],
      // The length counts UTF-16 units: the emoji is two.
      ['variant_picked', { host_app: 'telegram', tone: 'calm', index: 1, len: 6, ms_to_pick: 1_150 }],
      ['variant_inserted', { host_app: 'telegram', index: 1, result: 'pasted' }],
    ]);
  });

  it.each<[string, () => void | Promise<void>]>([
    ['escape', () => popup.escape()],
    ['closed', () => popup.close()],
    ['blur', () => native.emit('shell:blur')],
    ['settings', () => popup.openSettings('new-scenario')],
    ['new_request', () => summon()],
  ])('closes an open request with the reason %s', async (reason, leave) => {
    await summon();
    clock += 400;
    await leave();
    await flush();
    expect(tracked('suggest_dismissed')).toEqual([['suggest_dismissed', { host_app: 'telegram', tone: 'calm', reason, ms_open: 400 }]]);
  });

  it('records a failure with its code and nothing more when the card is closed after it', async () => {
    await summon();
    service.last.callbacks.onError('timeout');
    popup.close();
    await flush();
    expect(tracked('suggest_failed', 'suggest_dismissed')).toEqual([['suggest_failed', { host_app: 'telegram', tone: 'calm', code: 'timeout' }]]);
  });
});
