import type { ActivityLogEntry } from './activityEntries';
import { LogList } from './logList';

/**
 * The activity log's entries, oldest first, with the same entries grouped by `serverId`. Kept up
 * to date batch by batch: an arrival touches only the groups of its entries, and so does the
 * eviction of the oldest entries past the limit. A group that did not change keeps its identity,
 * so its readers can skip work.
 */
export interface ServerIndex {
  readonly logs: LogList<ActivityLogEntry>;
  readonly byServer: ReadonlyMap<string | undefined, LogList<ActivityLogEntry>>;
}

export const EMPTY_ENTRIES: LogList<ActivityLogEntry> = LogList.empty();

export const EMPTY_INDEX: ServerIndex = { logs: EMPTY_ENTRIES, byServer: new Map() };

function groupByServer(
  entries: Iterable<ActivityLogEntry>,
): Map<string | undefined, ActivityLogEntry[]> {
  const groups = new Map<string | undefined, ActivityLogEntry[]>();
  for (const entry of entries) {
    const group = groups.get(entry.serverId);
    if (group) group.push(entry);
    else groups.set(entry.serverId, [entry]);
  }
  return groups;
}

/** An index of `logs` built from nothing; it holds that very list, so it is known as current. */
export function indexEntries(logs: LogList<ActivityLogEntry>): ServerIndex {
  const byServer = new Map<string | undefined, LogList<ActivityLogEntry>>();
  for (const [serverId, group] of groupByServer(logs)) byServer.set(serverId, LogList.from(group));
  return { logs, byServer };
}

/**
 * `index` with `batch` after its newest entries, keeping at most `limit` entries: the oldest go
 * first, from the full list and from their servers' groups alike.
 */
export function appendToIndex(
  index: ServerIndex,
  batch: readonly ActivityLogEntry[],
  limit: number,
): ServerIndex {
  // Entries of a batch larger than the limit would be evicted at once: they are never added.
  const kept = batch.length > limit ? batch.slice(batch.length - limit) : batch;
  const grown = index.logs.append(kept);
  const overflow = Math.max(0, grown.length - limit);
  const byServer = new Map(index.byServer);
  // The evicted entries are each server's oldest, so each group loses a count from its start.
  const evicted = grown.sliceSeq(grown.firstSeq, grown.firstSeq + overflow);
  for (const [serverId, gone] of groupByServer(evicted)) {
    const left = byServer.get(serverId)?.dropFirst(gone.length) ?? EMPTY_ENTRIES;
    if (left.length === 0) byServer.delete(serverId);
    else byServer.set(serverId, left);
  }
  for (const [serverId, added] of groupByServer(kept)) {
    byServer.set(serverId, (byServer.get(serverId) ?? EMPTY_ENTRIES).append(added));
  }
  return { logs: grown.dropFirst(overflow), byServer };
}
