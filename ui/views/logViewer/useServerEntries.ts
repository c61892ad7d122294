import { useLayoutEffect, useState } from 'react';
import { useMcpLogStore, type ActivityLogEntry } from '../../stores/mcpLogStore';
import { extendMerged, mergeServerEntries } from './logEntries';

const NONE: ActivityLogEntry[] = [];

/**
 * The merged entries of the candidate identifiers, kept current with the activity store. The
 * store is read outside rendering (its reads hand over waiting arrivals), and a change that
 * leaves every candidate's entries as they were (another server's line) costs no new list.
 */
export function useServerEntries(candidates: readonly string[]): ActivityLogEntry[] {
  const [entries, setEntries] = useState<ActivityLogEntry[]>(NONE);
  const key = candidates.join('\n');

  useLayoutEffect(() => {
    // Looking an identifier up twice finds the same entries, and repeats are dropped anyway.
    const ids = [...new Set(key === '' ? [] : key.split('\n'))];
    let parts: readonly (readonly ActivityLogEntry[])[] | null = null;
    let merged: ActivityLogEntry[] = NONE;
    const read = () => {
      const { getLogsForServer } = useMcpLogStore.getState();
      const next = ids.map((id) => getLogsForServer(id));
      if (parts && next.every((part, i) => part === parts![i])) return;
      // Arrivals while the viewer is open only add to the top: no need to sort everything again.
      merged = (parts && extendMerged(parts, merged, next)) ?? mergeServerEntries(next);
      parts = next;
      setEntries(merged);
    };
    read();
    return useMcpLogStore.subscribe(read);
  }, [key]);

  return entries;
}
