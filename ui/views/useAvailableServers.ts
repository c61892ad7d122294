import { useMemo } from 'react';
import { useEdgeConfigStore } from '../stores/edgeConfigStore';
import type { CatalogEntry } from './catalog/catalogTypes';
import { availableCatalogEntries } from './serverRegistry';

/** The catalog entries not installed in the current configuration. */
export function useAvailableServers(): CatalogEntry[] {
  const config = useEdgeConfigStore((s) => s.config);
  const getMCPInstances = useEdgeConfigStore((s) => s.getMCPInstances);
  return useMemo(() => availableCatalogEntries(getMCPInstances(config)), [config, getMCPInstances]);
}
