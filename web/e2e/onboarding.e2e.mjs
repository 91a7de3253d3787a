// The whole onboarding in Debian's Chromium, in the settings window's page served by the browser
// test host against the real core: a scenario chosen, a manner, the training chat (the grey
// suggestion taken with Tab, then a variant picked from the list), the access step and the
// finish, after which the core says the onboarding is finished and autostart is on.
//
//   node web/e2e/onboarding.e2e.mjs <build dir>      (the build must have the target "testhost")
//
// Prints one PASS / FAIL line per check; screenshots of every step go to <build>/onboarding-e2e/.
// Exits 1 when any check fails or time runs out.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { results, report, check, expectEqual, startHost } from './harness.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const CHROMIUM = '/usr/bin/chromium';
const TOTAL_LIMIT_MS = 150_000;
const WAIT_MS = 20_000;
const LABEL = 'setup';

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
  const shots = join(buildDir, 'onboarding-e2e');
  mkdirSync(shots, { recursive: true });

  const host = startHost(hostBinary, [], hostLog);
  const profile = mkdtempSync(join(tmpdir(), 'vuvo-e2e-onboarding-'));
  let context;
  try {
    const origin = `http://127.0.0.1:${await host.port}`;
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      viewport: { width: 600, height: 740 },
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    await context.addInitScript(pageContract, { origin, label: LABEL });
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(WAIT_MS);
    page.on('pageerror', (error) => pageLog.push(`page error: ${error.message}`));
    page.on('console', (message) => pageLog.push(`console.${message.type()}: ${message.text()}`));
    await page.goto(`${origin}/index.html`);
    const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__VUVO_TRANSPORT__.invoke(n, a), [name, args]);
    const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`) });

    await check('a first start opens the guide at the first step', async () => {
      await page.getByRole('heading', { name: 'С кем вы чаще переписываетесь?' }).waitFor();
      expectEqual(await page.getByRole('navigation').first().getAttribute('aria-label'), 'Шаг 1 из 5: Ситуация', 'progress');
      expectEqual(await page.getByRole('button', { name: 'Подобрать стиль' }).isDisabled(), true, 'next without a choice');
      await shot('1-goal');
    });

    await check('a chosen scenario is saved on the way to the manner', async () => {
      await page.getByRole('button', { name: /С коллегами/ }).click();
      await page.getByRole('button', { name: 'Подобрать стиль' }).click();
      await page.getByRole('heading', { name: 'Как вы пишете?' }).waitFor();
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('writing_scenarios_v1')));
      expectEqual(stored.map((s) => s.kind), ['colleagues'], 'stored scenarios');
      expectEqual(await page.evaluate(() => localStorage.getItem('onboarding_step')), 'voice', 'stored step');
    });

    await check('the manner changes the preview and is saved', async () => {
      await page.getByRole('radio', { name: /очень неформально/ }).click();
      await page.locator('.ob-preview-out').getByText('егодня уже не успею').waitFor();
      expectEqual(await page.locator('.ob-preview-out mark').first().textContent(), 'с', 'first letter lower-cased');
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('writing_scenarios_v1')));
      expectEqual(stored[0].voice, 'very_casual', 'stored voice');
      await shot('2-voice');
      await page.getByRole('button', { name: 'Попробовать в чате' }).click();
    });

    const composer = page.getByRole('textbox', { name: 'Сообщение Алексею' });
    await check('the grey suggestion is taken with Tab and sent', async () => {
      await composer.click();
      await page.locator('.tc-ghost').getByText('Готовлю ответ…').waitFor();
      await page.keyboard.press('Tab'); // not ready yet: nothing happens and the focus stays
      expectEqual(await composer.inputValue(), '', 'draft before the suggestion is ready');
      await page.locator('[data-hint="Нажмите Tab, чтобы вставить подсказку."]').waitFor();
      await shot('3-try-ghost');
      await page.keyboard.press('Tab');
      expectEqual(await composer.inputValue(), 'сегодня уже не успею, давай завтра с утра', 'draft after Tab');
      await page.keyboard.press('Enter');
      await page.locator('[data-hint="Отправлено. Посмотрим, что ответят."]').waitFor();
      // "не успею" reads as a refusal, but the text is the picked variant unchanged: its branch, 0.
      await page.locator('.tc-in .tc-text').getByText('Ок, тогда завтра первым делом').waitFor({ timeout: 8_000 });
    });

    await check('a variant is picked from the list with its key and sent', async () => {
      await page.getByRole('button', { name: /Показать ответы/ }).click();
      await page.getByRole('group', { name: 'Варианты ответа' }).waitFor();
      await shot('4-try-variants');
      await page.keyboard.press('Alt+Digit2');
      expectEqual(await composer.inputValue(), 'спасибо, что понял', 'draft after the pick');
      await page.keyboard.press('Enter');
      await page.locator('.tc-in .tc-text').getByText('Без проблем').waitFor({ timeout: 8_000 });
      await page.locator('.tc-hint-done').waitFor();
      await page.getByRole('button', { name: 'Теперь в своём чате' }).click();
    });

    await check('the access step says access is there', async () => {
      await page.getByRole('heading', { name: 'Теперь в ваших чатах' }).waitFor();
      await page.getByRole('button', { name: 'Когда читаем' }).click();
      await page.locator('#ob-fact-panel').getByText(/Переписка читается, когда вы нажимаете/).waitFor();
      await shot('5-access');
      expectEqual(await invoke('get_default_tone'), 'confident', 'tone saved by the training chat');
      await page.getByRole('button', { name: 'Доступ есть, дальше' }).click();
    });

    await check('the finish saves the onboarding and turns autostart on', async () => {
      await page.getByRole('heading', { name: 'Откройте свой чат' }).waitFor();
      const autostart = page.getByRole('checkbox', { name: 'Запускать Vuvodidizo при входе в систему' });
      expectEqual(await autostart.isChecked(), true, 'autostart checked by default');
      expectEqual(await invoke('onboarding_finished'), false, 'not finished yet');
      await shot('6-done');
      await page.getByRole('button', { name: 'Перейти к своим чатам' }).click();
      await page.getByRole('heading', { name: 'Настройки' }).waitFor();
      expectEqual(await invoke('onboarding_finished'), true, 'onboarding_finished');
      expectEqual(await invoke('autostart_status'), 'enabled', 'autostart');
      const storage = await page.evaluate(() => [localStorage.getItem('onboarded'), localStorage.getItem('onboarding_step')]);
      expectEqual(storage, ['1', null], 'onboarded and step in storage');
      await shot('7-settings');
    });

    await check('no uncaught error in the page', async () => {
      const errors = pageLog.filter((line) => line.startsWith('page error'));
      if (errors.length) throw new Error(errors.join('; '));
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
  console.log(`FAIL  the onboarding test did not finish within ${TOTAL_LIMIT_MS / 1000} s`);
  process.exit(1);
}, TOTAL_LIMIT_MS);

let fatal = null;
try {
  await main();
} catch (error) {
  fatal = error;
  report('the onboarding test ran', error);
}
clearTimeout(watchdog);
const failed = results.filter((r) => !r.ok).length;
if (failed || fatal) {
  if (hostLog.length) console.log(`--- test host stderr\n${hostLog.join('\n')}`);
  if (pageLog.length) console.log(`--- page console\n${pageLog.join('\n')}`);
}
console.log(failed ? `FAILED: ${failed} of ${results.length} checks` : `PASSED: ${results.length} checks`);
process.exit(failed ? 1 : 0);
