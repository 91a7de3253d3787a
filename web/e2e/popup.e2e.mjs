// The pop-up of reply variants in Debian's Chromium, from the built pages, on the real summon
// road: the browser test host runs the real core on a simulated desktop, puts a messenger chat in
// front and presses the summon hotkey through the shell's registered shortcut; the core's capture
// reads the conversation, the pop-up streams the loopback stand-in's variants, and the pick is
// pasted into the chat's field with the user's clipboard borrowed and put back. Alt+2 is sent as
// the physical key with a Cyrillic character; each failure of the service shows its text.
// Screenshots of both looks land in <build>/popup-e2e/.
//
//   node web/e2e/popup.e2e.mjs <build dir>      (the build must have the target "testhost")
import { join } from 'node:path';
import { startStandIn } from '../../tools/standin/server.mjs';
import {
  results, check, expectEqual, startHost, buildDirFrom, hostBinary, pageContract, tempProfile,
  launchChromium, firstPage, teardown, runTest, hostRoutes, standInControl, screenshotFolder, checkNoPageErrors, endRun,
} from './harness.mjs';

const TOTAL_LIMIT_MS = 170_000;
const WAIT_MS = 20_000;
const LABEL = 'main';

// The stand-in's variants for the tone "short", which the settings make the default below.
const SHORT = ['Да, договорились.', 'Хорошо, сделаю.', 'Принято.'];
const MESSAGES = [
  { role: 'them', text: 'Привет!' },
  { role: 'me', text: 'Привет, слушаю' },
  { role: 'them', text: 'Созвонимся завтра?' },
];
// A 1×1 32-bit device-independent bitmap: its header, then one pixel.
const IMAGE_HEX = '28000000' + '01000000' + '01000000' + '0100' + '2000' + '00000000' + '04000000' +
  '00000000'.repeat(4) + '0000ff00';
const USER_CLIPBOARD = { text: 'мой буфер', image_hex: IMAGE_HEX };
const CHAT = { app: 'Telegram', layout: 'cyrillic', messages: MESSAGES, clipboard: USER_CLIPBOARD };

const hostLog = [];
const pageLog = [];

async function main() {
  const buildDir = buildDirFrom(process.argv[2]);
  const binary = hostBinary(buildDir);
  const shots = screenshotFolder(buildDir, 'popup-e2e');

  const standIn = await startStandIn(0);
  const control = standInControl(standIn);
  const host = startHost(binary, ['--simulated-desktop'], hostLog);
  const profile = tempProfile();
  let context;
  try {
    const origin = `http://127.0.0.1:${await host.port}`;
    // The host's test routes: the user's hands on the simulated desktop.
    const drive = hostRoutes(origin);
    context = await launchChromium(profile, { viewport: { width: 460, height: 420 } });
    // The stand-in as the developer's service override, and three variants at a time.
    await context.addInitScript(pageContract, {
      origin, label: LABEL, storage: { api_base: standIn.url, answer_mode: 'three' },
    });
    const page = await firstPage(context, pageLog, { waitMs: WAIT_MS });

    const calls = (name) => page.evaluate((n) => window.__e2e_calls.filter((c) => c.name === n), name);
    const answered = (name) => page.waitForFunction((n) => window.__e2e_calls.some((c) => c.name === n && c.answer), name);
    const shownVariants = () => page.$$eval('.pp-variant', (rows) => rows.map((r) => [r.querySelector('.pp-text').textContent, !r.disabled]));
    const threeVariants = () => page.waitForFunction(
      () => [...document.querySelectorAll('.pp-variant')].filter((b) => !b.disabled).length === 3);
    // The user puts the chat in front and presses the hotkey, the service answering by `rules`.
    const summon = async (rules = [], chat = CHAT) => {
      await control('/__stand-in/reset', {});
      if (rules.length) await control('/__stand-in/script', { rules: rules.map((r) => ({ path: '/v1/suggest', ...r })) });
      await page.evaluate(() => {
        window.__e2e_calls.length = 0;
      });
      await drive('/__test/desktop/chat', chat);
      await drive('/__test/hotkey');
    };
    // Escape in the pop-up, as the user closes it before going back to the chat.
    const dismiss = async () => {
      await page.evaluate(() => {
        window.__e2e_calls.length = 0;
      });
      await page.keyboard.press('Escape');
      await answered('hide_popup');
    };
    const errorShown = async (text) => {
      await page.waitForFunction((t) => document.querySelector('.pp-error p')?.textContent === t, text, { timeout: 30_000 });
      return page.$$eval('.pp-error button', (buttons) => buttons.map((b) => b.textContent));
    };

    await page.goto(`${origin}/index.html`);
    await page.waitForFunction(() => window.__e2e_events_open === true);
    // The settings page's choice of the default tone, which the capture record carries.
    const toned = await page.evaluate(() => fetch('/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ label: 'setup', name: 'set_default_tone', args: { tone: 'short' } }),
    }).then((r) => r.json()));
    expectEqual(toned, { ok: null }, 'the default tone');

    await check('the hotkey in a messenger chat streams three variants into the compact look', async () => {
      await summon([{ chunkBytes: 9 }]);
      await threeVariants().catch(async (error) => {
        const seen = await page.evaluate(() => window.__e2e_calls.map((c) => `${c.name} ${JSON.stringify(c.answer ?? 'pending').slice(0, 80)}`));
        throw new Error(`${error.message}; calls: ${seen.join(' | ')}; card: ${await page.textContent('main')}`);
      });
      expectEqual(await shownVariants(), SHORT.map((text) => [text, true]), 'variants');
      expectEqual(await page.textContent('.pp-field-note'), 'Отвечаю на: Созвонимся завтра?', 'field note');
      expectEqual(await page.$$eval('.pp-variant .pp-key', (keys) => keys.map((k) => k.textContent)), ['Alt+1', 'Alt+2', 'Alt+3'], 'keys');
      const [record] = (await calls('take_summon')).filter((c) => c.answer?.ok).map((c) => c.answer.ok);
      expectEqual([record?.mode, record?.app, record?.tone, record?.context, record?.messages],
        ['chat', 'Telegram', 'short', 'Созвонимся завтра?', MESSAGES], 'the capture the core read from the chat');
      const fits = (await calls('fit')).map((c) => ({ width: c.args.width, above: c.args.above }));
      if (fits.length === 0) throw new Error('no fit was sent');
      expectEqual(fits.at(-1), { width: 460, above: true }, 'the compact fit');
      const heights = (await calls('fit')).map((c) => `${c.args.height}`);
      expectEqual(new Set(heights).size, heights.length, 'a size sent twice');
      const font = await page.evaluate(() => ({
        family: getComputedStyle(document.querySelector('.pp-variant')).fontFamily,
        loaded: document.fonts.check('14px "Open Sans"'),
      }));
      if (!font.family.startsWith('"Open Sans"') || !font.loaded) throw new Error(`font: ${JSON.stringify(font)}`);
      await page.waitForTimeout(500); // the rows' fade-in
      await page.screenshot({ path: join(shots, 'popup-compact.png') });
    });

    await check('the classic look shows the same variants as a card', async () => {
      await page.evaluate(() => {
        localStorage.setItem('popup_look', 'classic');
        window.dispatchEvent(new Event('popup-look-changed'));
      });
      await page.waitForSelector('.pp-classic');
      expectEqual(await page.$$eval('.pp-variant .pp-key', (keys) => keys.map((k) => k.textContent)), ['1', '2', '3'], 'keys');
      await page.waitForTimeout(500);
      await page.screenshot({ path: join(shots, 'popup-classic.png') });
      const fit = (await calls('fit')).at(-1);
      expectEqual({ width: fit.args.width, above: fit.args.above }, { width: 380, above: false }, 'the classic fit');
      await page.evaluate(() => {
        localStorage.setItem('popup_look', 'compact');
        window.dispatchEvent(new Event('popup-look-changed'));
      });
    });

    await check('Alt+2 under a Cyrillic layout pastes the second variant into the chat and gives the clipboard back', async () => {
      const cdp = await context.newCDPSession(page);
      await page.evaluate(() => document.activeElement?.blur());
      // Alt = modifier 1; under the Cyrillic layout the key's character is a letter, not the digit.
      await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', modifiers: 1, code: 'Digit2', key: 'э', windowsVirtualKeyCode: 50 });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', modifiers: 1, code: 'Digit2', key: 'э', windowsVirtualKeyCode: 50 });
      await answered('paste');
      const [paste] = await calls('paste');
      expectEqual(paste.args, { text: SHORT[1], auto: true, expectedSelection: null, expectedDraft: null }, 'paste');
      expectEqual(paste.answer, { ok: 'pasted' }, 'the core\'s answer');
      expectEqual(await drive('/__test/desktop/read'), { field: SHORT[1], clipboard: USER_CLIPBOARD },
        'the chat\'s field and the clipboard');
    });

    const failures = [
      ['timeout', [{ delayMs: 14_000 }], 'Сервер долго отвечает.', ['Повторить']],
      ['offline', [{ destroy: true, always: true }], 'Нет связи с сервером. Проверьте интернет.', ['Повторить']],
      ['server', [{ status: 500, body: { detail: 'boom' } }], 'Не получилось подобрать ответ.', ['Повторить']],
      ['empty', [{ status: 422, body: { error: 'empty_context' } }],
        'Не вижу переписку. Откройте чат, выделите сообщение или поставьте курсор в пустое поле и нажмите Ctrl+Alt+Space. ' +
        'Запустите целевое приложение от обычного пользователя.', ['Открыть настройки доступа']],
    ];
    for (const [code, rules, text, buttons] of failures) {
      await check(`the service failing with "${code}" shows its text`, async () => {
        await summon(rules);
        expectEqual(await errorShown(text), buttons, 'buttons');
        await dismiss();
      });
    }

    await check('the hotkey while the pop-up shows a failure asks again and the variants come', async () => {
      await summon([{ status: 500, body: {} }]);
      await errorShown('Не получилось подобрать ответ.');
      await control('/__stand-in/reset', {});
      await drive('/__test/hotkey');
      await threeVariants();
      expectEqual(await page.$('.pp-error'), null, 'the error after the retry');
      expectEqual((await calls('take_summon')).length, 1, 'captures taken (the retry asks again with the same one)');
      await dismiss();
    });

    await check('the hotkey in a password field shows the notice', async () => {
      await summon([], { app: 'Bank', field: 'password' });
      await page.waitForSelector('.pp-notice');
      expectEqual(await page.textContent('.pp-card'), 'В полях паролей, кодов подтверждения и карт Vuvodidizo не работает', 'card');
      expectEqual(await calls('take_summon'), [], 'captures taken');
      await page.waitForFunction(() => window.__e2e_calls.some((c) => c.name === 'hide_notice'), null, { timeout: 5_000 });
    });

    if (results.some((r) => !r.ok)) {
      const seen = await page.evaluate(() => window.__e2e_calls.map((c) => `${c.name} ${JSON.stringify(c.answer ?? 'pending').slice(0, 80)}`));
      pageLog.push(`calls of the last case: ${seen.join(' | ')}`, `card: ${await page.textContent('main').catch(() => '')}`);
    }

    await checkNoPageErrors(pageLog);
    await endRun(context, host);
  } finally {
    await teardown({ context, host, standIn, profile });
  }
}

await runTest({ name: 'the pop-up browser test', limitMs: TOTAL_LIMIT_MS, main, hostLog, pageLog });
