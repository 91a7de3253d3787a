// The update window in Debian's Chromium, against the real core on the browser test host: it
// renders the status the core answers, and a check asked for from the window runs the real
// checker, whose failure (this build's update hosts are loopback addresses nobody serves over
// https) arrives through "update-status" as the window's title and error line.
//
//   node web/e2e/updates.e2e.mjs <build dir>      (the build must have the target "testhost")
//
// Prints one PASS / FAIL line per check; exits 1 when any check fails or time runs out.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  check, expectEqual, startHost, root, buildDirFrom, hostBinary, pageContract, tempProfile, launchChromium,
  firstPage, teardown, runTest, endRun,
} from './harness.mjs';

const TOTAL_LIMIT_MS = 90_000;
const WAIT_MS = 20_000;
const LABEL = 'updates';

const hostLog = [];
const pageLog = [];

async function main() {
  const binary = hostBinary(buildDirFrom(process.argv[2]));
  const version = readFileSync(join(root, 'VERSION'), 'utf8').trim();

  const host = startHost(binary, [], hostLog);
  const profile = tempProfile('vuvo-e2e-updates-');
  let context;
  try {
    const origin = `http://127.0.0.1:${await host.port}`;
    context = await launchChromium(profile, { viewport: { width: 480, height: 410 }, quic: true });
    await context.addInitScript(pageContract, { origin, label: LABEL });
    const page = await firstPage(context, pageLog, { waitMs: WAIT_MS });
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

    await endRun(context, host);
  } finally {
    await teardown({ context, host, profile });
  }
}

await runTest({ name: 'the update window test', limitMs: TOTAL_LIMIT_MS, main, hostLog, pageLog });
