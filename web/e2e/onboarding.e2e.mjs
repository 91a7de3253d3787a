// The whole onboarding in Debian's Chromium, in the settings window's page served by the browser
// test host against the real core: a scenario chosen, a manner, the training chat (the grey
// suggestion taken with Tab, then a variant picked from the list), the access step and the
// finish, after which the core says the onboarding is finished and autostart is on.
//
//   node web/e2e/onboarding.e2e.mjs <build dir>      (the build must have the target "testhost")
//
// Prints one PASS / FAIL line per check; screenshots of every step go to <build>/onboarding-e2e/.
// Exits 1 when any check fails or time runs out.
import { join } from 'node:path';
import {
  check, expectEqual, startHost, buildDirFrom, hostBinary, pageContract, tempProfile, launchChromium, firstPage,
  teardown, runTest, screenshotFolder, checkNoPageErrors, endRun,
} from './harness.mjs';

const TOTAL_LIMIT_MS = 150_000;
const WAIT_MS = 20_000;
const LABEL = 'setup';

const hostLog = [];
const pageLog = [];

async function main() {
  const buildDir = buildDirFrom(process.argv[2]);
  const binary = hostBinary(buildDir);
  const shots = screenshotFolder(buildDir, 'onboarding-e2e');

  const host = startHost(binary, [], hostLog);
  const profile = tempProfile('vuvo-e2e-onboarding-');
  let context;
  try {
    const origin = `http://127.0.0.1:${await host.port}`;
    context = await launchChromium(profile, { viewport: { width: 600, height: 740 }, quic: true });
    await context.addInitScript(pageContract, { origin, label: LABEL });
    const page = await firstPage(context, pageLog, { waitMs: WAIT_MS });
    await page.goto(`${origin}/index.html`);
    const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__VUVO_TRANSPORT__.invoke(n, a), [name, args]);
    // Every step is photographed at the window's opening size: the page fills the window exactly and
    // only the step's own body may scroll, and the title strip leaves the name to the window's title bar.
    const shot = async (name) => {
      const layout = await page.evaluate(() => {
        const root = document.querySelector('main.st').getBoundingClientRect();
        const whole = document.scrollingElement;
        return {
          root: [root.left, root.top, root.width, root.height],
          scrolls: whole.scrollHeight > innerHeight || whole.scrollWidth > innerWidth,
          strip: document.querySelector('.st-titlebar').textContent,
        };
      });
      expectEqual(layout, { root: [0, 0, 600, 740], scrolls: false, strip: '' }, `layout of ${name}`);
      await page.screenshot({ path: join(shots, `${name}.png`) });
    };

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

    await checkNoPageErrors(pageLog);
    await endRun(context, host);
  } finally {
    await teardown({ context, host, profile });
  }
}

await runTest({ name: 'the onboarding test', limitMs: TOTAL_LIMIT_MS, main, hostLog, pageLog });
