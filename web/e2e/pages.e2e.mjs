// Real pages in Debian's Chromium. The browser test host runs the real core on the in-memory
// shell and serves the embedded pages under their policy. Checks that a page renders for its
// window, that its calls reach the real dispatcher through the shell's gate, that the core's
// events reach it, and that the policy keeps inline scripts out. The service client inside the
// page is checked by variants.e2e.mjs.
//
//   node web/e2e/pages.e2e.mjs <build dir>      (the build must have the target "testhost")
//
// Prints one PASS / FAIL line per check; exits 1 when any check fails or time runs out.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { results, report, check, expectEqual, withTimeout, startHost } from './harness.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const CHROMIUM = '/usr/bin/chromium';
const TOTAL_LIMIT_MS = 120_000;
const WAIT_MS = 15_000;
const LABEL = 'main';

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
  const releasePolicy = JSON.parse(readFileSync(join(root, 'config/content_policy.json'), 'utf8')).release;

  const host = startHost(hostBinary, [], hostLog);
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

    await check('no uncaught error in the page', async () => {
      const errors = pageLog.filter((line) => line.startsWith('page error'));
      if (errors.length) throw new Error(errors.join('; '));
    });

    await context.close();
    context = undefined;
    await check('the host ends when its input closes', async () => {
      host.child.stdin.end();
      const { code, signal } = await withTimeout(host.exited, 10_000, 'the host\'s exit');
      expectEqual({ code, signal }, { code: 0, signal: null }, 'exit');
    });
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
