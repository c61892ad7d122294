import { useMemo } from 'react';
import { useEdgeConfigStore } from '../stores/edgeConfigStore';
import { serverCatalog } from './catalog/serverCatalog';
import { availableCatalogEntries } from './serverRegistry';

/** The catalog, the entries still installable and the installed servers, for the current config. */
export function useServerRegistry() {
  const config = useEdgeConfigStore((s) => s.config);
  const getMCPInstances = useEdgeConfigStore((s) => s.getMCPInstances);
  return useMemo(() => {
    const instances = getMCPInstances(config);
    return {
      registryServers: serverCatalog,
      availableServers: availableCatalogEntries(instances),
      instances,
    };
  }, [config, getMCPInstances]);
}
