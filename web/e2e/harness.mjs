// What every real-browser test shares: its PASS / FAIL lines, small assertions, a time bound, and
// starting the browser test host (it prints "listening <port>" once it serves).
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { isDeepStrictEqual } from 'node:util';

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
