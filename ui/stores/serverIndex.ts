import type { ActivityLogEntry } from './activityEntries';

/**
 * The entries of the activity log grouped by `serverId`, each group in arrival order. Built from
 * the store's list and brought up to date from it: an append only touches the groups of the new
 * entries, anything else (a clear) rebuilds. Groups are replaced, never changed, so a group that
 * did not change keeps its identity and its readers can skip work.
 */
export interface ServerIndex {
  readonly logs: readonly ActivityLogEntry[];
  readonly byServer: ReadonlyMap<string | undefined, readonly ActivityLogEntry[]>;
}

export const EMPTY_ENTRIES: readonly ActivityLogEntry[] = Object.freeze([]);

function groupByServer(
  entries: readonly ActivityLogEntry[],
): Map<string | undefined, ActivityLogEntry[]> {
  const groups = new Map<string | undefined, ActivityLogEntry[]>();
  for (const entry of entries) {
    const group = groups.get(entry.serverId);
    if (group) group.push(entry);
    else groups.set(entry.serverId, [entry]);
  }
  return groups;
}

/** Whether `logs` is `previous` with entries added at its end (entries never change once stored). */
function isAppendOf(
  previous: readonly ActivityLogEntry[],
  logs: readonly ActivityLogEntry[],
): boolean {
  if (logs.length < previous.length) return false;
  if (previous.length === 0) return true;
  return logs[0] === previous[0] && logs[previous.length - 1] === previous[previous.length - 1];
}

export function indexByServer(
  previous: ServerIndex | null,
  logs: readonly ActivityLogEntry[],
): ServerIndex {
  if (previous?.logs === logs) return previous;
  if (!previous || !isAppendOf(previous.logs, logs)) return { logs, byServer: groupByServer(logs) };

  const byServer = new Map(previous.byServer);
  for (const [serverId, added] of groupByServer(logs.slice(previous.logs.length))) {
    byServer.set(serverId, (byServer.get(serverId) ?? EMPTY_ENTRIES).concat(added));
  }
  return { logs, byServer };
}
