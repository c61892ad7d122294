import { useState } from 'react';
import { createLogger } from '../services/logger';
import { useEdgeConfigStore, type McpInstance } from '../stores/edgeConfigStore';
import { AddIntegrationTile } from './AddIntegrationTile';
import type { CatalogEntry } from './catalog/catalogTypes';
import CatalogBrowserDialog from './CatalogBrowserDialog';
import { ALL_CATEGORIES } from './instanceFilter';
import LogViewerModal from './logViewer/LogViewerModal';
import { removalEdit, saveEdit, type SavedServer } from './serverConfigEdits';
import { ServerCard } from './ServerCard';
import ServerSettingsDialog from './ServerSettingsDialog';
import { isNewInstall, newInstallCopy, type WorkingCopy } from './serverWorkingCopy';
import { useServerRegistry } from './useServerRegistry';
import styles from './ServerGrid.module.css';

const log = createLogger('serverGrid');

export type GridColumnWidth = 300 | 400 | 500;

export interface ServerGridProps {
  instances: McpInstance[];
  selectedCategory: string;
  /** Minimum column width; the main screen uses 400. */
  minColumnWidth?: GridColumnWidth;
}

/** Removes a server from the configuration the store holds at the time of the call. */
export async function removeServer(serverId: string): Promise<void> {
  const store = useEdgeConfigStore.getState();
  try {
    await store.saveConfigToBackend(removalEdit(store.config, serverId));
    log.info(`Removed MCP server: ${serverId}`);
  } catch (failure) {
    log.error('Failed to remove MCP server:', failure);
  }
}

/** Writes an installed or changed server into the configuration the store holds now. */
export async function saveServer(saved: SavedServer): Promise<void> {
  const store = useEdgeConfigStore.getState();
  const newInstall = isNewInstall(saved);
  try {
    await store.saveConfigToBackend(saveEdit(store.config, saved, newInstall));
    log.info(`${newInstall ? 'Installed new' : 'Updated'} MCP server: ${saved.serverId}`);
  } catch (failure) {
    log.error('Failed to save MCP server config:', failure);
  }
}

export function ServerGrid({ instances, selectedCategory, minColumnWidth = 400 }: ServerGridProps) {
  // The grid owns its three dialogs: at most one of each is open.
  const [settingsInstance, setSettingsInstance] = useState<WorkingCopy | null>(null);
  const [logInstance, setLogInstance] = useState<McpInstance | null>(null);
  const [catalogOpen, setCatalogOpen] = useState(false);
  const { availableServers } = useServerRegistry();

  const install = (entry: CatalogEntry) => setSettingsInstance(newInstallCopy(entry, Date.now()));

  return (
    <>
      <div
        className={styles.grid}
        style={{ gridTemplateColumns: `repeat(auto-fill, minmax(${minColumnWidth}px, 1fr))` }}
        aria-label="Servers"
        role="list"
      >
        {instances.map((instance) => (
          <div role="listitem" key={instance.serverId} className={styles.cell}>
            <ServerCard
              instance={instance}
              showCategory={selectedCategory !== ALL_CATEGORIES}
              onUninstall={(serverId) => void removeServer(serverId)}
              onViewLogs={setLogInstance}
              onOpenSettings={setSettingsInstance}
            />
          </div>
        ))}
        <div role="listitem" className={styles.cell}>
          <AddIntegrationTile onClick={() => setCatalogOpen(true)} />
        </div>
      </div>
      {settingsInstance && (
        <ServerSettingsDialog
          // A new dialog, with a fresh working copy, for every server it is opened on.
          key={settingsInstance.id}
          instance={settingsInstance}
          isOpen
          onClose={() => setSettingsInstance(null)}
          onSave={(saved) => void saveServer(saved)}
        />
      )}
      {catalogOpen && (
        <CatalogBrowserDialog
          servers={availableServers}
          onClose={() => setCatalogOpen(false)}
          onInstall={install}
        />
      )}
      {logInstance && (
        <LogViewerModal instance={logInstance} onClose={() => setLogInstance(null)} />
      )}
    </>
  );
}
