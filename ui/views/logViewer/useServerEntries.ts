import { useLayoutEffect, useState } from 'react';
import { useMcpLogStore, type ActivityLogEntry } from '../../stores/mcpLogStore';
import { extendMerged, mergeServerEntries } from './logEntries';

const NONE: ActivityLogEntry[] = [];

// New entries reach the viewer at most this often: laying out a long list again costs the same
// for one new row as for many, so a stream of arrivals is taken in a few times a second.
export const ARRIVALS_INTERVAL_MS = 150;

type Parts = readonly (readonly ActivityLogEntry[])[];

/**
 * The merged entries of the candidate identifiers, kept current with the activity store. The
 * store is read outside rendering (its reads hand over waiting arrivals). A change that leaves
 * every candidate's entries as they were (another server's line) costs no new list; arrivals are
 * taken in together, a clear at once.
 */
export function useServerEntries(candidates: readonly string[]): ActivityLogEntry[] {
  const [entries, setEntries] = useState<ActivityLogEntry[]>(NONE);
  const key = candidates.join('\n');

  useLayoutEffect(() => {
    // Looking an identifier up twice finds the same entries, and repeats are dropped anyway.
    const ids = [...new Set(key === '' ? [] : key.split('\n'))];
    let parts: Parts | null = null;
    let merged: ActivityLogEntry[] = NONE;
    let lastShown = -Infinity;
    let pending: ReturnType<typeof setTimeout> | null = null;

    const lookUp = (): Parts => {
      const { getLogsForServer } = useMcpLogStore.getState();
      return ids.map((id) => getLogsForServer(id));
    };
    const show = (next: Parts) => {
      // Arrivals only add to the top: no need to sort everything again.
      merged = (parts && extendMerged(parts, merged, next)) ?? mergeServerEntries(next);
      parts = next;
      lastShown = performance.now();
      setEntries(merged);
    };
    const showLatest = () => {
      pending = null;
      show(lookUp());
    };
    const onChange = () => {
      const next = lookUp();
      if (parts && next.every((part, i) => part === parts![i])) return;
      const onlyGrew = parts !== null && next.every((part, i) => part.length >= parts![i].length);
      const wait = lastShown + ARRIVALS_INTERVAL_MS - performance.now();
      if (!onlyGrew || wait <= 0) {
        if (pending) clearTimeout(pending);
        pending = null;
        show(next);
      } else if (!pending) {
        pending = setTimeout(showLatest, wait);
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
