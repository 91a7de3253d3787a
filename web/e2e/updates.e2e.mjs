// The update window in Debian's Chromium, against the real core on the browser test host: it
// renders the status the core answers, and a check asked for from the window runs the real
// checker, whose failure (this build's update hosts are loopback addresses nobody serves over
// https) arrives through "update-status" as the window's title and error line.
//
//   node web/e2e/updates.e2e.mjs <build dir>      (the build must have the target "testhost")
//
// Prints one PASS / FAIL line per check; exits 1 when any check fails or time runs out.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { results, report, check, expectEqual, startHost } from './harness.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const CHROMIUM = '/usr/bin/chromium';
const TOTAL_LIMIT_MS = 90_000;
const WAIT_MS = 20_000;
const LABEL = 'updates';

const hostLog = [];
const pageLog = [];

// The page contract: the window label, a transport posting to the host, the host's events.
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
  document.addEventListener('DOMContentLoaded', () => {
    const events = new EventSource('/events?label=' + encodeURIComponent(label));
    events.onmessage = (message) => {
      const { event, payload } = JSON.parse(message.data);
      window.__vuvo_receive(event, payload);
    };
  });
}

async function main() {
  const buildDir = resolve(process.argv[2] ?? process.env.VUVO_BUILD_DIR ?? join(root, 'build'));
  const hostBinary = join(buildDir, 'tools/testhost/testhost');
  if (!existsSync(hostBinary)) throw new Error(`${hostBinary} is missing: cmake --build ${buildDir} --target testhost`);
  const version = (await import('node:fs')).readFileSync(join(root, 'VERSION'), 'utf8').trim();

  const host = startHost(hostBinary, [], hostLog);
  const profile = mkdtempSync(join(tmpdir(), 'vuvo-e2e-updates-'));
  let context;
  try {
    const origin = `http://127.0.0.1:${await host.port}`;
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      viewport: { width: 480, height: 410 },
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    await context.addInitScript(pageContract, { origin, label: LABEL });
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(WAIT_MS);
    page.on('pageerror', (error) => pageLog.push(`page error: ${error.message}`));
    page.on('console', (message) => pageLog.push(`console.${message.type()}: ${message.text()}`));
    await page.goto(`${origin}/index.html`);

    await check('the window shows the running version the core answers', async () => {
      await page.getByText(`Сейчас запущена версия ${version}.`).waitFor();
      expectEqual(await page.locator('h1').textContent(), 'Обновления Zarodezire', 'title');
      expectEqual(await page.locator('.update-mark').textContent(), '↻', 'mark');
      expectEqual(await page.locator('button').allTextContents(), ['Проверить обновления', 'Закрыть'], 'buttons');
      expectEqual(await page.locator('.update-footnote').textContent(), 'Проверяем автоматически каждые 15 минут.',
        'footnote');
    });

    await check('the layout has the window\'s sizes', async () => {
      const box = (selector) => page.locator(selector).boundingBox();
      const [mark, bar, actions] = await Promise.all([box('.update-mark'), box('.titlebar'), box('.update-actions')]);
      expectEqual([mark.width, mark.height, bar.height], [44, 44, 44], 'mark and title strip');
      // The buttons sit at the bottom of the content, sharing its width.
      if (actions.y + actions.height < 410 - 24 - 40) throw new Error(`buttons not at the bottom: ${JSON.stringify(actions)}`);
      const buttons = await page.locator('.update-actions button').evaluateAll((all) =>
        all.map((b) => Math.round(b.getBoundingClientRect().width)));
      expectEqual(buttons[0], buttons[1], 'equal button widths');
    });

    await check('a check from the window runs the real checker and shows its failure', async () => {
      await page.getByRole('button', { name: 'Проверить обновления' }).click();
      await page.getByRole('heading', { name: 'Не удалось обновиться' }).waitFor();
      const error = await page.getByRole('alert').textContent();
      if (!/серверу обновлений|некорректное обновление|не ответил вовремя/.test(error)) {
        throw new Error(`unexpected error line: ${error}`);
      }
      expectEqual(await page.locator('button').first().isDisabled(), false, 'check button enabled again');
      const last = await page.locator('.update-footnote').textContent();
      if (!/Последняя проверка/.test(last) && !/каждые 15 минут\.$/.test(last)) throw new Error(`footnote: ${last}`);
    });

    await check('the check\'s metrics wait for the telemetry', async () => {
      const answer = await page.evaluate(() => window.__VUVO_TRANSPORT__.invoke('update_metrics', {}));
      const names = answer.map((m) => m.name);
      for (const name of ['app_started', 'update_check_started', 'update_failed']) {
        if (!names.includes(name)) throw new Error(`metrics lack ${name}: ${names.join(', ')}`);
      }
    });

    host.child.stdin.end();
    await host.exited;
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
  console.log(`FAIL  the update window test did not finish within ${TOTAL_LIMIT_MS / 1000} s`);
  process.exit(1);
}, TOTAL_LIMIT_MS);

let fatal = null;
try {
  await main();
} catch (error) {
  fatal = error;
  report('the update window test ran', error);
}
clearTimeout(watchdog);
const failed = results.filter((r) => !r.ok).length;
if (failed || fatal) {
  if (hostLog.length) console.log(`--- test host stderr\n${hostLog.join('\n')}`);
  if (pageLog.length) console.log(`--- page console\n${pageLog.join('\n')}`);
}
console.log(failed ? `FAILED: ${failed} of ${results.length} checks` : `PASSED: ${results.length} checks`);
process.exit(failed ? 1 : 0);
