// What every real-browser test shares: its PASS / FAIL lines, small assertions, a time bound,
// finding and starting the browser test host (it prints "listening <port>" once it serves), the
// page contract the host's shells would define, Debian's Chromium on a throw-away profile, the
// teardown, and the run with its watchdog and summary.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import { chromium } from 'playwright-core';

export const root = fileURLToPath(new URL('../..', import.meta.url));
const CHROMIUM = '/usr/bin/chromium';

export const results = [];

export function report(name, error) {
  results.push({ name, ok: !error });
  console.log(error ? `FAIL  ${name}: ${error.message ?? error}` : `PASS  ${name}`);
}

export async function check(name, body) {
  try {
    await body();
    report(name);
  } catch (error) {
    report(name, error);
  }
}

export function expectEqual(actual, expected, what) {
  if (!isDeepStrictEqual(actual, expected)) {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

export function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Starts the host with `args`; its error lines go to `log`; `port` resolves once it listens.
export function startHost(binary, args, log) {
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  createInterface({ input: child.stderr }).on('line', (line) => log.push(line));
  const exited = new Promise((resolveExit) => child.on('exit', (code, signal) => resolveExit({ code, signal })));
  const port = new Promise((resolvePort, reject) => {
    createInterface({ input: child.stdout }).once('line', (line) => {
      const match = /^listening (\d+)$/.exec(line);
      if (match) resolvePort(Number(match[1]));
      else reject(new Error(`unexpected first line from the host: ${line}`));
    });
    child.on('error', reject);
    exited.then(({ code, signal }) => reject(new Error(`the host ended before listening (${signal ?? code})`)));
  });
  return { child, exited, port: withTimeout(port, 30_000, 'the test host') };
}

// The host's test-only routes (the user's hands on the simulated desktop, what it opened, its
// tray): a POST of `body` to `path`, answering the parsed reply; a refusal throws with its text.
export function hostRoutes(origin) {
  return async (path, body = {}) => {
    const response = await fetch(origin + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Origin: origin },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${path}: ${response.status} ${await response.text()}`);
    return response.json();
  };
}

// The stand-in's control routes: a GET without `body`, else a POST of it; answers the parsed reply.
export function standInControl(standIn) {
  return (path, body) => fetch(standIn.url + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })
    .then((response) => response.json());
}

// <build>/<name>, emptied: the screenshots of one run.
export function screenshotFolder(buildDir, name) {
  const folder = join(buildDir, name);
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  return folder;
}

// The last check of a run: no page threw an uncaught error (the "… page error" lines of the log).
export function checkNoPageErrors(pageLog, name = 'no uncaught error in the page') {
  return check(name, async () => {
    const errors = pageLog.filter((line) => line.includes('page error'));
    if (errors.length) throw new Error(errors.join('; '));
  });
}

// Ends a run that went through: the browser closes, then the host, told by its input closing.
export async function endRun(context, host) {
  await context?.close();
  host.child.stdin.end();
  return withTimeout(host.exited, 10_000, 'the host\'s exit');
}

// The build folder: the command line's, else VUVO_BUILD_DIR, else <repo>/build.
export function buildDirFrom(arg) {
  return resolve(arg ?? process.env.VUVO_BUILD_DIR ?? join(root, 'build'));
}

export function hostBinary(buildDir) {
  const binary = join(buildDir, 'tools/testhost/testhost');
  if (!existsSync(binary)) throw new Error(`${binary} is missing: cmake --build ${buildDir} --target testhost`);
  return binary;
}

// Runs in the page before any page script, so it must stand alone: serialised with its options.
// Defines the contract's globals: the window label (`label`, or the address's "?label=" with
// `labelFromAddress` as the default, so that one browser can hold the pages of several windows)
// and a transport posting calls to the host; with `events`, the host's event stream feeding the
// page's receiver once the entry script has defined it (module scripts run before
// DOMContentLoaded). For the test it keeps the calls with their answers (__e2e_calls), what
// reached the receiver (__e2e_delivered), policy violations (__e2e_violations) and whether the
// stream opened (__e2e_events_open). `storage` seeds local storage (the stand-in as the
// developer's service override, say); `exposeService` asks the page to publish its service client.
export function pageContract({ origin, label, labelFromAddress, events = true, storage = {}, exposeService = false }) {
  if (location.origin !== origin) return;
  const windowLabel = labelFromAddress === undefined
    ? label
    : new URLSearchParams(location.search).get('label') ?? labelFromAddress;
  window.__VUVO_LABEL__ = windowLabel;
  const calls = (window.__e2e_calls = []);
  const delivered = (window.__e2e_delivered = []);
  window.__VUVO_TRANSPORT__ = {
    async invoke(name, args) {
      const entry = { name, args: args ?? {} };
      calls.push(entry);
      const response = await fetch('/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ label: windowLabel, name, args: args ?? {} }),
      });
      const answer = await response.json();
      entry.answer = answer;
      if (Object.hasOwn(answer, 'err')) throw answer.err;
      return answer.ok;
    },
  };
  window.__e2e_violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__e2e_violations.push(`${e.effectiveDirective} ${e.blockedURI}`);
  });
  if (events) {
    document.addEventListener('DOMContentLoaded', () => {
      const stream = new EventSource('/events?label=' + encodeURIComponent(windowLabel));
      stream.onopen = () => {
        window.__e2e_events_open = true;
      };
      stream.onmessage = (message) => {
        const { event, payload } = JSON.parse(message.data);
        delivered.push({ event, payload });
        window.__vuvo_receive(event, payload);
      };
    });
  }
  if (exposeService) window.__VUVO_EXPOSE_SERVICE__ = true;
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
}

export function tempProfile(prefix = 'vuvo-e2e-chromium-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

// Headless Chromium on `profile`. `quic: true` leaves QUIC allowed, as a few tests always had it.
export async function launchChromium(profile, { viewport, quic = false } = {}) {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: run scripts/install-deps.sh`);
  const args = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  return chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    ...(viewport ? { viewport } : {}),
    args: quic ? args.filter((arg) => arg !== '--disable-quic') : args,
  });
}

// Bounds the page's waits by `waitMs` and keeps its errors and console lines in `pageLog`.
export function watchPage(page, pageLog, { waitMs, prefix = '' } = {}) {
  if (waitMs !== undefined) page.setDefaultTimeout(waitMs);
  page.on('pageerror', (error) => pageLog.push(`${prefix}page error: ${error.message}`));
  page.on('console', (message) => pageLog.push(`${prefix}console.${message.type()}: ${message.text()}`));
  return page;
}

// The page a persistent context opens with, watched.
export async function firstPage(context, pageLog, options) {
  return watchPage(context.pages()[0] ?? (await context.newPage()), pageLog, options);
}

// Whatever the test got to start, however it ended: the browser closed, a host still running
// killed, the stand-in closed and the profile removed.
export async function teardown({ context, host, standIn, profile }) {
  await context?.close().catch(() => undefined);
  if (host && host.child.exitCode === null && host.child.signalCode === null) {
    host.child.kill('SIGKILL');
    await host.exited;
  }
  await standIn?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
}

// Runs `main` under a watchdog of `limitMs`, then prints the summary: on any failure the host's
// error lines and the page log (its last `pageLogTail` lines when given), then the count. Exits
// 1 when a check failed, `main` threw or time ran out.
export async function runTest({ name, limitMs, main, hostLog = [], pageLog = [], pageLogTail }) {
  const watchdog = setTimeout(() => {
    console.log(`FAIL  ${name} did not finish within ${limitMs / 1000} s`);
    process.exit(1);
  }, limitMs);

  let fatal = null;
  try {
    await main();
  } catch (error) {
    fatal = error;
    report(`${name} ran`, error);
  }
  clearTimeout(watchdog);

  const failed = results.filter((r) => !r.ok).length;
  if (failed || fatal) {
    if (hostLog.length) console.log(`--- test host stderr\n${hostLog.join('\n')}`);
    const shown = pageLogTail === undefined ? pageLog : pageLog.slice(-pageLogTail);
    if (pageLog.length) console.log(`--- page console\n${shown.join('\n')}`);
  }
  console.log(failed ? `FAILED: ${failed} of ${results.length} checks` : `PASSED: ${results.length} checks`);
  process.exit(failed || fatal ? 1 : 0);
}
