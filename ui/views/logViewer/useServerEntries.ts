import { useLayoutEffect, useState } from 'react';
import { LogList, useMcpLogStore, type ActivityLogEntry } from '../../stores/mcpLogStore';
import { rowsOfParts, type PartRows } from './logEntries';

const NONE: LogList<ActivityLogEntry> = LogList.empty();

// New entries reach the viewer at most this often: a stream of arrivals is taken in a few times a
// second, each time as one change of the list, in a task of its own (never in the one that
// added them to the store, so drawing them does not lengthen that task).
export const ARRIVALS_INTERVAL_MS = 150;

type Parts = readonly LogList<ActivityLogEntry>[];

/**
 * The entries of the candidate identifiers, oldest first (see rowsOfParts), kept current with the
 * activity store. The store is read outside rendering (its reads hand over waiting arrivals). A
 * change that leaves every candidate's entries as they were (another server's line) costs
 * nothing; arrivals and evictions are taken in together, later, anything else (a clear) at once.
 */
export function useServerEntries(candidates: readonly string[]): LogList<ActivityLogEntry> {
  const [entries, setEntries] = useState<LogList<ActivityLogEntry>>(NONE);
  const key = candidates.join('\n');

  useLayoutEffect(() => {
    // Looking an identifier up twice finds the same entries, and repeats are dropped anyway.
    const ids = [...new Set(key === '' ? [] : key.split('\n'))];
    let shown: PartRows | null = null;
    let lastShown = -Infinity;
    let pending: ReturnType<typeof setTimeout> | null = null;

    const lookUp = (): Parts => {
      const { getLogsForServer } = useMcpLogStore.getState();
      return ids.map((id) => getLogsForServer(id));
    };
    const show = (next: Parts) => {
      lastShown = performance.now();
      shown = { parts: next, rows: rowsOfParts(next, shown) };
      setEntries(shown.rows);
    };
    const showLatest = () => {
      pending = null;
      show(lookUp());
    };
    const onChange = () => {
      const next = lookUp();
      const parts = shown?.parts;
      if (parts && next.every((part, i) => part === parts[i])) return;
      const onlyArrivals =
        parts !== undefined && next.every((part, i) => part.changesSince(parts[i]) !== null);
      if (!onlyArrivals) {
        if (pending) clearTimeout(pending);
        pending = null;
        show(next);
      } else if (!pending) {
        pending = setTimeout(
          showLatest,
          Math.max(0, lastShown + ARRIVALS_INTERVAL_MS - performance.now()),
        );
      }
    };

    show(lookUp());
    const unsubscribe = useMcpLogStore.subscribe(onChange);
    return () => {
      unsubscribe();
      if (pending) clearTimeout(pending);
    };
  }, [key]);

  return entries;
}
