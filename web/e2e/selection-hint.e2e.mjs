// The hint button in Debian's Chromium against the real core: the browser test host runs on a
// simulated desktop where another application has text selected; the real watcher finds it and
// announces the button, and one click on the served hint page starts exactly one summon, whose
// record carries the selected text.
//
//   node web/e2e/selection-hint.e2e.mjs <build dir>   (the build must have the target "testhost")
//
// Prints one PASS / FAIL line per check; exits 1 when any check fails or time runs out.
import {
  check, expectEqual, startHost, buildDirFrom, hostBinary, pageContract, tempProfile, launchChromium,
  firstPage, teardown, runTest, checkNoPageErrors, endRun,
} from './harness.mjs';

const TOTAL_LIMIT_MS = 90_000;
const WAIT_MS = 15_000;
const LABEL = 'selection-hint';

const hostLog = [];
const pageLog = [];

async function main() {
  const binary = hostBinary(buildDirFrom(process.argv[2]));

  const host = startHost(binary, ['--simulated-selection'], hostLog);
  const profile = tempProfile();
  let context;
  try {
    const port = await host.port;
    const origin = `http://127.0.0.1:${port}`;
    context = await launchChromium(profile);
    await context.addInitScript(pageContract, { origin, label: LABEL });
    const page = await firstPage(context, pageLog, { waitMs: WAIT_MS });
    // A call as the page of another window (the host takes the label from the call).
    const invokeAs = (label, name, args = {}) =>
      page.evaluate(([l, n, a]) => fetch('/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ label: l, name: n, args: a }),
      }).then((r) => r.json()), [label, name, args]);

    await page.goto(`${origin}/index.html`);
    await page.locator('main[data-page="selection-hint"]').waitFor({ state: 'attached' });
    await page.waitForFunction(() => window.__e2e_events_open === true);
    // What the pop-up's window is told, watched from here.
    await page.evaluate(() => new Promise((opened) => {
      window.__e2e_main = [];
      const events = new EventSource('/events?label=main');
      events.onopen = opened;
      events.onmessage = (message) => window.__e2e_main.push(JSON.parse(message.data).event);
    }));

    await check('the watcher announces the button for the selection', async () => {
      expectEqual(await invokeAs('setup', 'set_selection_hints', { enabled: true }), { ok: null }, 'hints on');
      await page.waitForFunction(() => window.__e2e_delivered.some((d) => d.event === 'selection-hint'));
      const announced = await page.evaluate(() => window.__e2e_delivered.find((d) => d.event === 'selection-hint'));
      expectEqual(announced.payload.editable, true, 'editable');
      await page.locator('.selection-action', { hasText: 'Улучшить' }).waitFor();
    });

    await check('one click starts exactly one summon with the selected text', async () => {
      await page.locator('.selection-action').click();
      await page.waitForFunction(() => window.__e2e_main.includes('summon-ready'));
      await page.waitForTimeout(1000);  // a second answer would have arrived by now
      expectEqual(await page.evaluate(() => window.__e2e_main.filter((e) => e === 'summon-ready').length), 1,
        'summons');
      const record = await invokeAs('main', 'take_summon');
      expectEqual([record.ok?.mode, record.ok?.context, record.ok?.draft], ['improve', 'how are you', 'how are you'],
        'record');
    });

    await checkNoPageErrors(pageLog);
    await endRun(context, host);
  } finally {
    await teardown({ context, host, profile });
  }
}

await runTest({ name: 'the browser test', limitMs: TOTAL_LIMIT_MS, main, hostLog, pageLog });
