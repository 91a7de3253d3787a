// Real pages in Debian's Chromium. The browser test host runs the real core on the in-memory
// shell and serves the embedded pages under their policy. Checks that a page renders for its
// window, that its calls reach the real dispatcher through the shell's gate, that the core's
// events reach it, and that the policy keeps inline scripts out. The service client inside the
// page is checked by variants.e2e.mjs.
//
//   node web/e2e/pages.e2e.mjs <build dir>      (the build must have the target "testhost")
//
// Prints one PASS / FAIL line per check; exits 1 when any check fails or time runs out.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  check, expectEqual, withTimeout, startHost, root, buildDirFrom, hostBinary, pageContract,
  tempProfile, launchChromium, firstPage, teardown, runTest, checkNoPageErrors,
} from './harness.mjs';

const TOTAL_LIMIT_MS = 120_000;
const WAIT_MS = 15_000;
const LABEL = 'main';

const hostLog = [];
const pageLog = [];

async function main() {
  const binary = hostBinary(buildDirFrom(process.argv[2]));
  const releasePolicy = JSON.parse(readFileSync(join(root, 'config/content_policy.json'), 'utf8')).release;

  const host = startHost(binary, [], hostLog);
  const profile = tempProfile();
  let context;
  try {
    const port = await host.port;
    const origin = `http://127.0.0.1:${port}`;

    context = await launchChromium(profile);
    await context.addInitScript(pageContract, { origin, label: LABEL });
    const page = await firstPage(context, pageLog, { waitMs: WAIT_MS });
    const invoke = (name, args = {}) =>
      page.evaluate(([n, a]) => window.__VUVO_TRANSPORT__.invoke(n, a).then(
        (ok) => ({ ok: ok ?? null }),
        (err) => ({ err }),
      ), [name, args]);

    let served;
    await check('the page is served with the release policy', async () => {
      served = await page.goto(`${origin}/index.html`);
      expectEqual(served.status(), 200, 'status');
      const policy = served.headers()['content-security-policy'] ?? '';
      if (!/script-src 'self'( 'sha256-[A-Za-z0-9+/]+=*')+;/.test(policy)) throw new Error(`no script hashes in: ${policy}`);
      expectEqual(policy.replace(/ 'sha256-[^']+'/g, ''), releasePolicy, 'policy without the script hashes');
    });
    if (!served) throw new Error('the page did not load; nothing else can be checked');

    await check('the page renders for its window label', async () => {
      await page.locator('main[data-page="popup"]').waitFor({ state: 'attached' });
      expectEqual(await page.evaluate(() => typeof window.__vuvo_receive), 'function', 'the page\'s event receiver');
    });

    await check('commands round-trip through the real dispatcher', async () => {
      expectEqual(await invoke('permissions'), { ok: { accessibility: true, screen: true } }, 'permissions');
      expectEqual(await invoke('no_such_command'), { err: 'Command no_such_command not found' }, 'an unknown command');
      expectEqual(await invoke('set_placement', { placement: 'nowhere' }), { err: 'unknown placement' },
        'a command refusing its argument');
    });

    await check('shell operations pass the page-permission gate', async () => {
      expectEqual(await invoke('shell:window.hide'), { ok: null }, 'hide, granted to the main window');
      expectEqual(await invoke('shell:window.show'), { err: 'shell:window.show not allowed on window main' },
        'show, granted to no page');
      const foreign = await fetch(`${origin}/invoke`, {
        method: 'POST', body: JSON.stringify({ label: LABEL, name: 'permissions', args: {} }),
      }).then((r) => r.json());
      expectEqual(foreign, { err: 'permissions not allowed on window main' }, 'a call not made by a served page');
    });

    await check('an event the core emits reaches the page', async () => {
      await page.waitForFunction(() => window.__e2e_events_open === true);
      expectEqual(await invoke('set_selection_hints', { enabled: false }), { ok: null }, 'set_selection_hints');
      await page.waitForFunction(() => window.__e2e_delivered.some((d) => d.event === 'selection-hints-changed'));
      // The inline runtime, which this page starts, reports its own state to every window as well.
      const delivered = await page.evaluate(() => window.__e2e_delivered.filter((d) => !d.event.startsWith('inline-')));
      expectEqual(delivered, [{ event: 'selection-hints-changed', payload: false }], 'events delivered');
    });

    await check('the policy blocks an inline script', async () => {
      const outcome = await page.evaluate(() => new Promise((done) => {
        const finish = (directive) => done({ directive, ran: window.__e2e_inline_ran === true });
        document.addEventListener('securitypolicyviolation', (e) => finish(e.effectiveDirective), { once: true });
        const script = document.createElement('script');
        script.textContent = 'window.__e2e_inline_ran = true;';
        document.head.append(script);
        setTimeout(() => finish(null), 3000);
      }));
      expectEqual(outcome, { directive: 'script-src-elem', ran: false }, 'inline script');
    });

    await checkNoPageErrors(pageLog);

    await context.close();
    context = undefined;
    await check('the host ends when its input closes', async () => {
      host.child.stdin.end();
      const { code, signal } = await withTimeout(host.exited, 10_000, 'the host\'s exit');
      expectEqual({ code, signal }, { code: 0, signal: null }, 'exit');
    });
  } finally {
    await teardown({ context, host, profile });
  }
}

await runTest({ name: 'the browser test', limitMs: TOTAL_LIMIT_MS, main, hostLog, pageLog });
