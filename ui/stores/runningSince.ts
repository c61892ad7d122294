import type { EdgeConfig } from '../services/protocol';
import { useEdgeConfigStore } from './edgeConfigStore';

/**
 * When each server became RUNNING as the interface saw it (milliseconds since the epoch). The
 * agent reports no start time, so a server already running when the page loads counts from the
 * first push that showed it.
 */
const since = new Map<string, number>();

/** The marks after a push: kept for servers still running, made for new ones, dropped for others. */
export function noteStatuses(config: Partial<EdgeConfig>, now: number): void {
  const installed = config.installedMCPs ?? {};
  for (const serverId of [...since.keys()]) {
    if (installed[serverId]?.status !== 'RUNNING') since.delete(serverId);
  }
  for (const [serverId, entry] of Object.entries(installed)) {
    if (entry?.status === 'RUNNING' && !since.has(serverId)) since.set(serverId, now);
  }
}

export function runningSince(serverId: string): number | null {
  return since.get(serverId) ?? null;
}

noteStatuses(useEdgeConfigStore.getState().config, Date.now());
useEdgeConfigStore.subscribe((state, previous) => {
  if (state.config !== previous.config) noteStatuses(state.config, Date.now());
});
