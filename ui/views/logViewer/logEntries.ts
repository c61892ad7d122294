import type { McpInstance } from '../../stores/mcpInstances';
import { isToolCallEntry, type ActivityLogEntry } from '../../stores/mcpLogStore';

type InstanceIds = Pick<McpInstance, 'serverId' | 'id' | 'registryId'>;

/**
 * The identifiers a server's entries may be filed under: the agent may spell the separator
 * differently from the card. Only the first separator is swapped; empty values are dropped and
 * repeats kept, so the list can be shown as it was derived.
 */
export function candidateServerIds(instance: InstanceIds): string[] {
  const { serverId, id, registryId } = instance;
  return [
    serverId,
    id,
    registryId,
    serverId?.replace('_', '-'),
    serverId?.replace('-', '_'),
    id?.replace('_', '-'),
    id?.replace('-', '_'),
  ].filter((candidate): candidate is string => typeof candidate === 'string' && candidate !== '');
}

/** The name the viewer shows for the server: its `serverId`, else its `id`. */
export function displayServerId(instance: InstanceIds): string {
  return instance.serverId || instance.id;
}

/**
 * One list from the entries found under each candidate: the first of each `id`, newest first,
 * entries of equal time in the order they were found. Each part is in arrival order.
 */
export function mergeServerEntries(
  parts: readonly (readonly ActivityLogEntry[])[],
): ActivityLogEntry[] {
  const nonEmpty = parts.filter((part) => part.length > 0);
  let merged: ActivityLogEntry[];
  if (nonEmpty.length <= 1) {
    // Ids are unique within the store, so one list holds no repeats.
    merged = nonEmpty.length === 1 ? nonEmpty[0].slice() : [];
  } else {
    const seen = new Set<string>();
    merged = [];
    for (const part of nonEmpty) {
      for (const entry of part) {
        if (seen.has(entry.id)) continue;
        seen.add(entry.id);
        merged.push(entry);
      }
    }
  }
  return newestFirst(merged);
}

/**
 * The merged list after entries were appended to one list, without sorting everything again:
 * only the newest run of equal time of the old list and the new entries are ordered, the rest is
 * kept. Null when the change is anything else (then merge anew): more than one list holds entries,
 * a list shrank or changed, or a new entry is older than the newest before it.
 */
export function extendMerged(
  previousParts: readonly (readonly ActivityLogEntry[])[],
  previousMerged: readonly ActivityLogEntry[],
  parts: readonly (readonly ActivityLogEntry[])[],
): ActivityLogEntry[] | null {
  if (parts.length !== previousParts.length) return null;
  const filled = parts.map((_, i) => i).filter((i) => parts[i].length > 0);
  if (filled.length !== 1) return null;
  const part = parts[filled[0]];
  const old = previousParts[filled[0]];
  if (old.length === 0 || old.length !== previousMerged.length || part.length <= old.length)
    return null;
  if (part[0] !== old[0] || part[old.length - 1] !== old[old.length - 1]) return null;

  const newestOld = previousMerged[0].timestamp.getTime();
  let topRun = 0;
  while (
    topRun < previousMerged.length &&
    previousMerged[topRun].timestamp.getTime() === newestOld
  ) {
    topRun += 1;
  }
  const added = part.slice(old.length - topRun);
  for (let i = 1; i < added.length; i += 1) {
    if (added[i].timestamp.getTime() < added[i - 1].timestamp.getTime()) return null;
  }
  const top = newestFirst(added);
  const merged = new Array<ActivityLogEntry>(part.length);
  for (let i = 0; i < top.length; i += 1) merged[i] = top[i];
  for (let i = topRun, out = top.length; i < previousMerged.length; i += 1, out += 1) {
    merged[out] = previousMerged[i];
  }
  return merged;
}

/**
 * A stable sort by time, newest first. Entries usually arrive in time order; then reversing the
 * runs of equal time is linear instead of a full sort.
 */
function newestFirst(entries: ActivityLogEntry[]): ActivityLogEntry[] {
  const times = entries.map((entry) => entry.timestamp.getTime());
  for (let i = 1; i < times.length; i += 1) {
    if (times[i] < times[i - 1]) {
      const order = entries.map((_, index) => index);
      order.sort((a, b) => times[b] - times[a]); // Array.prototype.sort is stable
      return order.map((index) => entries[index]);
    }
  }
  const result: ActivityLogEntry[] = new Array(entries.length);
  let out = 0;
  let runEnd = entries.length;
  while (runEnd > 0) {
    let runStart = runEnd - 1;
    while (runStart > 0 && times[runStart - 1] === times[runEnd - 1]) runStart -= 1;
    for (let i = runStart; i < runEnd; i += 1) result[out++] = entries[i];
    runEnd = runStart;
  }
  return result;
}

/** Levels offered by the viewer's level choice; "" stands for every level. */
export const LEVEL_CHOICES = ['', 'debug', 'info', 'warning', 'error', 'critical'] as const;

export interface LogFilter {
  text: string;
  level: string;
}

export const NO_FILTER: LogFilter = { text: '', level: '' };

export function isFilterActive(filter: LogFilter): boolean {
  return filter.text.trim() !== '' || filter.level !== '';
}

/** Whether the row is drawn as an error: a failed call, or a log line at error level or above. */
export function isErrorEntry(entry: ActivityLogEntry): boolean {
  if (isToolCallEntry(entry)) return entry.success !== true;
  return entry.level === 'error' || entry.level === 'critical';
}

/** A tool call has no level of its own: it counts as "error" when it failed, else "info". */
function levelOf(entry: ActivityLogEntry): string | undefined {
  if (isToolCallEntry(entry)) return isErrorEntry(entry) ? 'error' : 'info';
  return entry.level?.toLowerCase();
}

function searchableText(entry: ActivityLogEntry): string[] {
  if (isToolCallEntry(entry)) return [entry.toolName ?? ''];
  return [entry.logger ?? '', entry.message ?? ''];
}

/** Entries that pass the filter, in list order; the text is matched regardless of case. */
export function filterEntries(
  entries: readonly ActivityLogEntry[],
  filter: LogFilter,
): readonly ActivityLogEntry[] {
  if (!isFilterActive(filter)) return entries;
  const needle = filter.text.trim().toLowerCase();
  return entries.filter(
    (entry) =>
      (filter.level === '' || levelOf(entry) === filter.level) &&
      (needle === '' || searchableText(entry).some((text) => text.toLowerCase().includes(needle))),
  );
}
