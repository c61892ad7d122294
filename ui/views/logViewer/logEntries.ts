import type { McpInstance } from '../../stores/mcpInstances';
import { LogList, isToolCallEntry, type ActivityLogEntry } from '../../stores/mcpLogStore';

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

const NO_ROWS: LogList<ActivityLogEntry> = LogList.empty();

type Parts = readonly LogList<ActivityLogEntry>[];

export interface PartRows {
  parts: Parts;
  rows: LogList<ActivityLogEntry>;
}

/**
 * The rows of the viewer, oldest first (drawn newest first), from the entries found under each
 * candidate: with entries under one candidate only (the usual case), that list itself, in order
 * of arrival, so arrivals cost nothing here; else the merge of the lists by time, brought up to
 * date from the `previous` merge where only arrivals and evictions happened since (see
 * `mergedSince`), so the rows stay one list that grows and arrivals cost only themselves.
 */
export function rowsOfParts(parts: Parts, previous?: PartRows | null): LogList<ActivityLogEntry> {
  const nonEmpty = parts.filter((part) => part.length > 0);
  if (nonEmpty.length === 0) return NO_ROWS;
  if (nonEmpty.length === 1) return nonEmpty[0];
  return (
    (previous && mergedSince(previous, parts)) ??
    LogList.from(mergeServerEntries(nonEmpty.map((part) => part.toArray())).reverse())
  );
}

/**
 * The merge of `parts` from the merge `previous.rows` of `previous.parts`, when each part was
 * made from its previous self by arrivals and evictions (as the store makes them: an entry is
 * held under one server and arrives once), the entries evicted were the oldest rows and every
 * arrival is newer than every row: then the merge is the rows without those evicted, followed by
 * the arrivals merged. Null otherwise.
 */
function mergedSince(previous: PartRows, parts: Parts): LogList<ActivityLogEntry> | null {
  const { rows } = previous;
  if (previous.parts.length !== parts.length || previous.parts.includes(rows)) return null;
  const evicted = new Set<ActivityLogEntry>();
  const arrivals: ActivityLogEntry[][] = [];
  for (let i = 0; i < parts.length; i += 1) {
    const before = previous.parts[i];
    const changes = parts[i].changesSince(before);
    if (!changes) return null;
    for (const entry of before.sliceSeq(before.firstSeq, changes.dropTo)) evicted.add(entry);
    arrivals.push(parts[i].sliceSeq(changes.addFrom, parts[i].endSeq));
  }
  for (const entry of rows.sliceSeq(rows.firstSeq, rows.firstSeq + evicted.size)) {
    if (!evicted.has(entry)) return null;
  }
  const newest = rows.length > 0 ? rows.at(rows.length - 1)!.timestamp.getTime() : -Infinity;
  if (arrivals.some((part) => part.some((entry) => entry.timestamp.getTime() <= newest)))
    return null;
  return rows.dropFirst(evicted.size).append(mergeServerEntries(arrivals).reverse());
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

function matcher(filter: LogFilter): (entry: ActivityLogEntry) => boolean {
  const needle = filter.text.trim().toLowerCase();
  return (entry) =>
    (filter.level === '' || levelOf(entry) === filter.level) &&
    (needle === '' || searchableText(entry).some((text) => text.toLowerCase().includes(needle)));
}

const sameFilter = (a: LogFilter, b: LogFilter) =>
  a.text.trim().toLowerCase() === b.text.trim().toLowerCase() && a.level === b.level;

export interface FilteredRows {
  source: LogList<ActivityLogEntry>;
  filter: LogFilter;
  rows: LogList<ActivityLogEntry>;
}

/**
 * The rows of `source` that pass the filter, in the same order (the text is matched regardless of
 * case). Brought up to date from `previous` when only arrivals and evictions happened since:
 * then only the entries that came and went are tested, and the rows stay one growing list.
 */
export function filterRows(
  previous: FilteredRows | null,
  source: LogList<ActivityLogEntry>,
  filter: LogFilter,
): FilteredRows {
  if (!isFilterActive(filter)) return { source, filter, rows: source };
  const passes = matcher(filter);
  const changes =
    previous && isFilterActive(previous.filter) && sameFilter(previous.filter, filter)
      ? source.changesSince(previous.source)
      : null;
  if (!previous || !changes) {
    return { source, filter, rows: LogList.from(source.toArray().filter(passes)) };
  }
  const old = previous.source;
  const gone = old.sliceSeq(old.firstSeq, changes.dropTo).filter(passes).length;
  const added = source.sliceSeq(changes.addFrom, source.endSeq).filter(passes);
  return { source, filter, rows: previous.rows.dropFirst(gone).append(added) };
}
