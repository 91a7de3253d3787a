// Update telemetry: moves the update metrics the native side stores into the pages' analytics
// queue and acknowledges them, on each "update-metrics" and every 30 s. Runs in the main window.
import { listen } from '../../bridge';
import { invokeCommand } from '../../commands';
import { flushEvents, queueNativeEvent } from '../../service/analytics';

const PASS_EVERY_MS = 30_000;

let running = false;

/** One pass; overlapping calls return at once. Failures end the pass silently. */
export async function runUpdateTelemetryPass(): Promise<void> {
  if (running) return;
  running = true;
  try {
    const metrics = await invokeCommand('update_metrics');
    for (const metric of metrics) queueNativeEvent(metric);
    // Acknowledged only once queued: a failed pass leaves them for the next one.
    if (metrics.length > 0) await invokeCommand('acknowledge_update_metrics', { ids: metrics.map((m) => m.id) });
    await flushEvents();
  } catch {
    // the next event or tick tries again
  } finally {
    running = false;
  }
}

export async function startUpdateTelemetry(): Promise<void> {
  listen('update-metrics', () => void runUpdateTelemetryPass());
  setInterval(() => void runUpdateTelemetryPass(), PASS_EVERY_MS);
  await runUpdateTelemetryPass();
}
