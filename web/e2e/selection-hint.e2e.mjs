// The hint button in Debian's Chromium against the real core: the browser test host runs on a
// simulated desktop where another application has text selected; the real watcher finds it and
// announces the button, and one click on the served hint page starts exactly one summon, whose
// record carries the selected text.
//
//   node web/e2e/selection-hint.e2e.mjs <build dir>   (the build must have the target "testhost")
//
// Prints one PASS / FAIL line per check; exits 1 when any check fails or time runs out.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { results, report, check, expectEqual, withTimeout, startHost } from './harness.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const CHROMIUM = '/usr/bin/chromium';
const TOTAL_LIMIT_MS = 90_000;
const WAIT_MS = 15_000;
const LABEL = 'selection-hint';

const hostLog = [];
const pageLog = [];

// Defines the page contract's globals before any page script runs: the window label, a transport
// that posts calls to the host, and the host's event stream feeding the page's receiver.
function pageContract({ origin, label }) {
  if (location.origin !== origin) return;
  window.__VUVO_LABEL__ = label;
  window.__VUVO_TRANSPORT__ = {
    async invoke(name, args) {
      const response = await fetch('/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ label, name, args: args ?? {} }),
      });
      const answer = await response.json();
      if (Object.hasOwn(answer, 'err')) throw answer.err;
      return answer.ok;
    },
  };
  // What reached the page's receiver, for the test to look at.
  const delivered = (window.__e2e_delivered = []);
  // Opened once the entry script has defined the receiver (module scripts run before this event).
  document.addEventListener('DOMContentLoaded', () => {
    const events = new EventSource('/events?label=' + encodeURIComponent(label));
    events.onopen = () => {
      window.__e2e_events_open = true;
    };
    events.onmessage = (message) => {
      const { event, payload } = JSON.parse(message.data);
      window.__vuvo_receive(event, payload);
      delivered.push({ event, payload });
    };
  });
}

async function main() {
  const buildDir = resolve(process.argv[2] ?? process.env.VUVO_BUILD_DIR ?? join(root, 'build'));
  const hostBinary = join(buildDir, 'tools/testhost/testhost');
  if (!existsSync(hostBinary)) throw new Error(`${hostBinary} is missing: cmake --build ${buildDir} --target testhost`);
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: run scripts/install-deps.sh`);

  const host = startHost(hostBinary, ['--simulated-selection'], hostLog);
  const profile = mkdtempSync(join(tmpdir(), 'vuvo-e2e-chromium-'));
  let context;
  try {
    const port = await host.port;
    const origin = `http://127.0.0.1:${port}`;
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    await context.addInitScript(pageContract, { origin, label: LABEL });
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(WAIT_MS);
    page.on('pageerror', (error) => pageLog.push(`page error: ${error.message}`));
    page.on('console', (message) => pageLog.push(`console.${message.type()}: ${message.text()}`));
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

    await check('no uncaught error in the page', async () => {
      const errors = pageLog.filter((line) => line.startsWith('page error'));
      if (errors.length) throw new Error(errors.join('; '));
    });

    await context.close();
    context = undefined;
    host.child.stdin.end();
    await withTimeout(host.exited, 10_000, 'the host\'s exit');
  } finally {
    await context?.close().catch(() => undefined);
    if (host.child.exitCode === null && host.child.signalCode === null) {
      host.child.kill('SIGKILL');
      await host.exited;
    }
    rmSync(profile, { recursive: true, force: true });
  }
}

const watchdog = setTimeout(() => {
  console.log(`FAIL  the browser test did not finish within ${TOTAL_LIMIT_MS / 1000} s`);
  process.exit(1);
}, TOTAL_LIMIT_MS);

let fatal = null;
try {
  await main();
} catch (error) {
  fatal = error;
  report('the browser test ran', error);
}
clearTimeout(watchdog);

const failed = results.filter((r) => !r.ok).length;
if (failed || fatal) {
  if (hostLog.length) console.log(`--- test host stderr\n${hostLog.join('\n')}`);
  if (pageLog.length) console.log(`--- page console\n${pageLog.join('\n')}`);
}
console.log(failed ? `FAILED: ${failed} of ${results.length} checks` : `PASSED: ${results.length} checks`);
process.exit(failed ? 1 : 0);
