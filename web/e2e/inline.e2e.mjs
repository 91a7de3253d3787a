// The inline suggestion in Debian's Chromium on its real road: the browser test host runs the
// real core on a simulated desktop and puts a messenger with an empty, focused field in front;
// the native runtime, started by the main window's page, asks that page for a suggestion, the
// page asks the loopback stand-in, and the ghost window's page draws the answer over the field.
// Tab types it, the runtime verifies it and reports "inline-metric", and the user's later edit
// comes back as "inline-correction". A refusing and a slow service leave no ghost behind.
// A screenshot of the ghost lands in <build>/inline-e2e/.
//
//   node web/e2e/inline.e2e.mjs <build dir>      (the build must have the target "testhost")
import { join } from 'node:path';
import { startStandIn } from '../../tools/standin/server.mjs';
import {
  check, expectEqual, startHost, buildDirFrom, hostBinary, pageContract, tempProfile, launchChromium, watchPage,
  teardown, runTest, hostRoutes, standInControl, screenshotFolder, checkNoPageErrors, endRun,
} from './harness.mjs';

const TOTAL_LIMIT_MS = 170_000;
const WAIT_MS = 20_000;
// The stand-in's reply to someone else's last message.
const REPLY = 'Да, давайте так и сделаем.';
const EDITED = 'Да, давайте так и сделаем. Во сколько?';

const hostLog = [];
const pageLog = [];

async function main() {
  const buildDir = buildDirFrom(process.argv[2]);
  const binary = hostBinary(buildDir);
  const shots = screenshotFolder(buildDir, 'inline-e2e');

  const standIn = await startStandIn(0);
  const control = standInControl(standIn);
  const host = startHost(binary, ['--simulated-desktop'], hostLog);
  const profile = tempProfile();
  let context;
  try {
    const origin = `http://127.0.0.1:${await host.port}`;
    // The host's test routes: the user's hands on the simulated desktop.
    const drive = hostRoutes(origin);
    const ghostWindow = () => drive('/__test/window', { label: 'inline-ghost' });
    const fieldText = async () => (await drive('/__test/desktop/read')).field;
    const until = async (what, probe, ms = WAIT_MS) => {
      const end = Date.now() + ms;
      for (;;) {
        const value = await probe();
        if (value) return value;
        if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`);
        await new Promise((r) => setTimeout(r, 50));
      }
    };

    context = await launchChromium(profile);
    // The label comes from the address ("?label=…"), so that one browser holds the pages of two
    // windows; the stand-in is the developer's service override.
    await context.addInitScript(pageContract, { origin, labelFromAddress: 'main', storage: { api_base: standIn.url } });
    const open = async (label) => {
      const page = watchPage(await context.newPage(), pageLog, { waitMs: WAIT_MS, prefix: `${label} ` });
      await page.goto(`${origin}/index.html?label=${label}`);
      await page.waitForFunction(() => window.__e2e_events_open === true);
      return page;
    };
    // The main window's page starts the runtime, which then makes the ghost window.
    const main = await open('main');
    await main.waitForFunction(() => window.__e2e_calls.some((c) => c.name === 'inline_ready' && c.answer));
    await until('the ghost window', () => ghostWindow().then(() => true, () => false));
    const ghost = await open('inline-ghost');
    await ghost.waitForFunction(() => window.__e2e_calls.some((c) => c.name === 'inline_surface_ready' && c.answer));

    const replies = () => main.evaluate(() => window.__e2e_calls.filter((c) => c.name === 'inline_reply').map((c) => c.args));
    const received = (name) => main.evaluate((n) => window.__e2e_delivered.filter((d) => d.event === n).map((d) => d.payload), name);
    const chat = (text) => drive('/__test/desktop/chat', { app: 'Telegram', messages: [{ role: 'them', text }] });

    await check('a focused empty field gets the service\'s suggestion, drawn as the ghost over it', async () => {
      await control('/__stand-in/reset', {});
      await chat('Привет! Когда созвонимся?');
      await main.waitForFunction(() => window.__e2e_delivered.some((d) => d.event === 'inline-request'));
      const [request] = await received('inline-request');
      expectEqual([request.app, request.kind, request.messages.at(-1)?.text], ['Telegram', 'chat', 'Привет! Когда созвонимся?'],
        'the runtime\'s request');
      await main.waitForFunction(() => window.__e2e_calls.some((c) => c.name === 'inline_reply' && c.answer));
      expectEqual(await replies(), [{ id: request.id, text: REPLY, error: null, code: null }], 'the page\'s reply');
      const sent = await control('/__stand-in/requests?path=/v1/inline');
      expectEqual(sent.map((r) => r.headers['x-request-id']), [request.id], 'decision calls');

      await ghost.waitForFunction((text) => {
        const drawn = document.querySelector('.inline-ghost-text');
        return drawn?.textContent === text + 'Tab';
      }, REPLY);
      const shown = await until('the ghost window shown', async () => {
        const state = await ghostWindow();
        return state.visible && state;
      });
      await ghost.setViewportSize({ width: Math.max(shown.width, 40), height: Math.max(shown.height, 12) });
      await ghost.screenshot({ path: join(shots, 'ghost.png') });
      expectEqual(await fieldText(), '', 'the field stays empty while the ghost shows');
    });

    await check('Tab types the suggestion, the runtime verifies it and reports the insertion', async () => {
      await drive('/__test/desktop/keys', { keys: ['Tab'] });
      await until('the suggestion typed into the field', async () => (await fieldText()) === REPLY);
      await main.waitForFunction(() => window.__e2e_delivered.some((d) => d.event === 'inline-metric'
        && d.payload?.name === 'inline_inserted'));
      const [inserted] = (await received('inline-metric')).filter((m) => m.name === 'inline_inserted');
      expectEqual([inserted.props.ok, inserted.props.host_app], [true, 'Telegram'], 'the insertion metric');
      await main.waitForFunction(() => window.__e2e_calls.some((c) => c.name === 'flash_tray_title'));
      const flashes = await main.evaluate(() => window.__e2e_calls.filter((c) => c.name === 'flash_tray_title').map((c) => c.args));
      expectEqual(flashes, [{ text: 'Вставлено · Tab' }], 'the first-accept flash');
      await until('the ghost gone', async () => !(await ghostWindow()).visible);
    });

    await check('the user\'s edit of the inserted text comes back as a correction', async () => {
      await drive('/__test/desktop/field', { text: EDITED });
      await new Promise((r) => setTimeout(r, 600)); // the runtime reads the edit on its next ticks
      await drive('/__test/desktop/field', { text: '' }); // sent: the watch ends
      await main.waitForFunction(() => window.__e2e_delivered.some((d) => d.event === 'inline-correction'));
      expectEqual(await received('inline-correction'), [{ original: REPLY, final: EDITED }], 'the correction');
      await main.waitForFunction(() => window.__e2e_delivered.some((d) => d.event === 'inline-metric'
        && d.payload?.name === 'inline_edited'));
      // The dictionary learner took the edit: the page keeps its last corrected texts.
      const learned = await main.evaluate(() => localStorage.getItem('style_corrected_samples'));
      if (!learned?.includes('Во сколько?')) throw new Error(`the correction was not learned: ${learned}`);
    });

    for (const [name, rule, code] of [
      ['a refusing service', { status: 403 }, 'rejected'],
      ['a service slower than the deadline', { delayMs: 6_000 }, 'deadline'],
    ]) {
      await check(`${name} leaves no ghost behind`, async () => {
        await control('/__stand-in/reset', {});
        await control('/__stand-in/script', { rules: [{ path: '/v1/inline', always: true, ...rule }] });
        const before = (await replies()).length;
        await chat(`Новый вопрос: ${code}?`);
        await main.waitForFunction((n) => window.__e2e_calls.filter((c) => c.name === 'inline_reply' && c.answer).length > n,
          before, { timeout: 15_000 });
        const reply = (await replies())[before];
        expectEqual([reply.text, reply.code], [null, code], 'the reply');
        await until('the ghost hidden', async () => !(await ghostWindow()).visible, 3_000);
        await new Promise((r) => setTimeout(r, 700)); // and it stays hidden
        expectEqual((await ghostWindow()).visible, false, 'the ghost window after the failure');
        expectEqual(await fieldText(), '', 'the field');
      });
    }

    // The simulated field draws no placeholder glyphs, so the fitting gets its look directly, as
    // the host would deliver a field with a measured placeholder.
    await check('the ghost\'s font is fitted to the placeholder\'s glyphs in Chromium', async () => {
      const fitted = await ghost.evaluate(async () => {
        window.__vuvo_receive('inline-render', {
          text: 'Хорошо', background: '#ffffff', color: '#8a939e', fontSize: 15, fontWeight: 400, fontStyle: 'normal',
          fontFamily: '"Vantorelie Open Sans", "Segoe UI", sans-serif', paddingLeft: 9, nativeAppearance: true,
          inkTop: 13, inkHeight: 11, inkWidth: 74, placeholderText: 'Сообщение', actionable: false, keyHint: true,
        });
        await new Promise((r) => requestAnimationFrame(() => r()));
        const text = document.querySelector('.inline-ghost-text');
        const size = parseFloat(text.style.fontSize);
        const c = document.createElement('canvas').getContext('2d');
        c.font = `normal 400 ${size}px "Vantorelie Open Sans"`;
        const m = c.measureText('Сообщение');
        return { size, glyphs: m.actualBoundingBoxAscent + m.actualBoundingBoxDescent, top: parseFloat(text.style.top),
          font: document.fonts.check('16px "Vantorelie Open Sans"') };
      });
      // Canvas metrics come in whole pixels here, so the closest size may still be 1 px off; the
      // unfitted size (15 px) would be 4 px off.
      if (!fitted.font || !(Math.abs(fitted.glyphs - 11) <= 1) || !(fitted.top > 0)) {
        throw new Error(`not fitted: ${JSON.stringify(fitted)}`);
      }
    });

    await checkNoPageErrors(pageLog, 'no uncaught error in the pages');
    await endRun(context, host);
  } finally {
    await teardown({ context, host, standIn, profile });
  }
}

await runTest({ name: 'the browser test', limitMs: TOTAL_LIMIT_MS, main, hostLog, pageLog });
