import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { setTransport } from '../../bridge';
import type { UpdateMetric } from '../../commands';
import { setAnalyticsOn, storedEvents } from '../../service/analytics';
import { forbidNetwork, useMemoryStorage } from '../../service/test-support';
import { runUpdateTelemetryPass } from './telemetry';

let stored: UpdateMetric[];
let failAck: boolean;
let acks: string[][];

beforeEach(() => {
  const storage = useMemoryStorage();
  storage.setItem('token', 'tok');
  forbidNetwork();
  vi.stubGlobal('fetch', async () => new Response(null, { status: 503 })); // uploads stay queued
  stored = [
    { id: 'update-a', name: 'app_started', ts: 1, props: { platform: 'windows' } },
    { id: 'update-b', name: 'update_check_started', ts: 2, props: { source: 'manual' } },
  ];
  failAck = false;
  acks = [];
  setTransport({
    invoke: async (name, args) => {
      if (name === 'update_metrics') return stored.slice(0, 100);
      if (name === 'acknowledge_update_metrics') {
        if (failAck) throw 'gone';
        const ids = args.ids as string[];
        acks.push(ids);
        stored = stored.filter((m) => !ids.includes(m.id));
        return null;
      }
      throw `unexpected ${name}`;
    },
  });
});
afterEach(() => {
  setTransport(null);
  vi.unstubAllGlobals();
});

it('queues the metrics under their own ids, then acknowledges them', async () => {
  await runUpdateTelemetryPass();
  expect(acks).toEqual([['update-a', 'update-b']]);
  const names = storedEvents().map((e) => e.name);
  expect(names).toContain('app_started');
  expect(names).toContain('update_check_started');
  expect(stored).toEqual([]);
});

it('a failed acknowledgement brings the same metrics back, stored once', async () => {
  failAck = true;
  await runUpdateTelemetryPass();
  failAck = false;
  await runUpdateTelemetryPass();
  expect(acks).toEqual([['update-a', 'update-b']]);
  expect(storedEvents().filter((e) => e.name === 'update_check_started')).toHaveLength(1);
});

it('with analytics off the metrics are still acknowledged and dropped', async () => {
  setAnalyticsOn(false);
  await runUpdateTelemetryPass();
  expect(acks).toEqual([['update-a', 'update-b']]);
  expect(storedEvents()).toEqual([]);
});

it('passes do not overlap', async () => {
  const first = runUpdateTelemetryPass();
  await runUpdateTelemetryPass();
  await first;
  expect(acks).toHaveLength(1);
});
