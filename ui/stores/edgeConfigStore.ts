import { create } from 'zustand';
import { createLogger, masked } from '../services/logger';
import type { EdgeConfig } from '../services/protocol';
import { PythonService } from '../services/pythonService';
import { redactForLog } from '../services/secrets';
import { deriveMcpInstances, type McpInstance } from './mcpInstances';
import { guardEdgeConfig, isRecord } from './valueGuards';

export type {
  EdgeConfig,
  EdgeStatus,
  InstalledMcp,
  McpJson,
  McpLaunchRecord,
} from '../services/protocol';
export type { McpInstance } from './mcpInstances';

const log = createLogger('edgeConfigStore');

export const DEFAULT_EDGE_CONFIG: Readonly<EdgeConfig> = Object.freeze({
  id: '',
  name: 'Unknown Zive',
  workspacepaths: [],
  ownerId: '',
  status: 'OFFLINE',
  isShellEnabled: false,
  isFileSystemEnabled: false,
  createdAt: 0,
  installedMCPs: {},
  mcp_json: {},
});

export interface EdgeConfigStore {
  /** The interface's copy; each push of the agent replaces it whole, so any field may be absent. */
  config: EdgeConfig;
  unsubscribe?: () => void;
  installingServerIds: Record<string, true>;

  initialize(): void;
  cleanup(): void;
  setConfig(config: EdgeConfig): void;
  saveConfigToBackend(partial: Partial<EdgeConfig>): Promise<void>;
  beginInstall(serverId: string): void;
  endInstall(serverId: string): void;
  getWorkspacePaths(): string[];
  getMCPInstances(config: Partial<EdgeConfig> | null | undefined): McpInstance[];
}

/** The install marks whose server now appears in the pushed launch records, or null if none. */
function finishedInstalls(
  installing: Record<string, true>,
  config: EdgeConfig,
): Record<string, true> | null {
  const listed = config.mcp_json?.mcpServers ?? {};
  const remaining = Object.fromEntries(
    Object.keys(installing)
      .filter((serverId) => !Object.hasOwn(listed, serverId))
      .map((serverId) => [serverId, true as const]),
  );
  return Object.keys(remaining).length === Object.keys(installing).length ? null : remaining;
}

export const useEdgeConfigStore = create<EdgeConfigStore>()((set, get) => ({
  config: { ...DEFAULT_EDGE_CONFIG },
  unsubscribe: undefined,
  installingServerIds: {},

  initialize() {
    get().unsubscribe?.();
    const unsubscribe = PythonService.addEventListener('edge:config_update', (event) => {
      const pushed: unknown = event.payload;
      // Only a record can replace the configuration; anything else would break every reader.
      if (!isRecord(pushed)) {
        log.error('Ignoring a configuration update that is not a record:', pushed);
        return;
      }
      const { record, dropped } = guardEdgeConfig(pushed);
      if (dropped.length > 0) log.warn('Dropped configuration fields of the wrong type:', dropped);
      const config = record as unknown as EdgeConfig;
      log.info('Zive config updated:', masked(config));
      const remaining = finishedInstalls(get().installingServerIds, config);
      set(remaining ? { config, installingServerIds: remaining } : { config });
    });
    set({ unsubscribe });
    log.info('Zive config store initialized');
  },

  cleanup() {
    get().unsubscribe?.();
    set({ unsubscribe: undefined });
    log.info('Zive config store cleaned up');
  },

  setConfig: (config) => set({ config }),

  async saveConfigToBackend(partial) {
    // Shown at once; the agent's next push brings its own version of the record.
    set({ config: { ...get().config, ...partial } });
    try {
      await PythonService.callPython('update_edge_config', partial);
      log.info('Zive config saved to backend:', redactForLog(partial));
    } catch (failure) {
      log.error('Failed to save config to backend:', failure);
      throw failure;
    }
  },

  beginInstall: (serverId) =>
    set({ installingServerIds: { ...get().installingServerIds, [serverId]: true } }),

  endInstall(serverId) {
    const { [serverId]: _finished, ...rest } = get().installingServerIds;
    set({ installingServerIds: rest });
  },

  getWorkspacePaths: () => get().config.workspacepaths ?? [],

  getMCPInstances: (config) => deriveMcpInstances(config, get().installingServerIds),
}));

// The configuration is pushed from sign-in on, so listen from page load.
useEdgeConfigStore.getState().initialize();
