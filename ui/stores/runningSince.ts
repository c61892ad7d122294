import type { EdgeConfig } from '../services/protocol';
import { useEdgeConfigStore } from './edgeConfigStore';

/**
 * When each server became RUNNING (milliseconds since the epoch): the agent's `runningSince`, or,
 * from an agent that does not report it, the first push that showed the server running.
 */
const since = new Map<string, number>();

function reportedSince(value: unknown): number | null {
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0 ? value : null;
}

/** The marks after a push: kept or renewed for servers still running, made for new ones, dropped for others. */
export function noteStatuses(config: Partial<EdgeConfig>, now: number): void {
  const installed = config.installedMCPs ?? {};
  for (const serverId of [...since.keys()]) {
    if (installed[serverId]?.status !== 'RUNNING') since.delete(serverId);
  }
  for (const [serverId, entry] of Object.entries(installed)) {
    if (entry?.status !== 'RUNNING') continue;
    const reported = reportedSince(entry.runningSince);
    if (reported !== null) since.set(serverId, reported);
    else if (!since.has(serverId)) since.set(serverId, now);
  }
}

export function runningSince(serverId: string): number | null {
  return since.get(serverId) ?? null;
}

noteStatuses(useEdgeConfigStore.getState().config, Date.now());
useEdgeConfigStore.subscribe((state, previous) => {
  if (state.config !== previous.config) noteStatuses(state.config, Date.now());
});
