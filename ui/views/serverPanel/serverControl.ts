import { createLogger } from '../../services/logger';
import { restartServer } from '../../services/serverFeatures';
import { isMethodNotFound } from '../../services/sidecarErrors';
import { useEdgeConfigStore } from '../../stores/edgeConfigStore';
import { failureText } from '../aiClients/failureText';
import { entryEdit } from './serverEntryEdits';

const log = createLogger('serverControl');

export type ServerAction = 'start' | 'stop' | 'restart';

/** Starts, stops or restarts a server; answers the reason when that failed, else null. */
export function controlServer(serverId: string, action: ServerAction): Promise<string | null> {
  return action === 'restart'
    ? restartServerNow(serverId)
    : setServerEnabled(serverId, action === 'start');
}

/** Stop keeps the server installed but not run; Start runs it again. */
async function setServerEnabled(serverId: string, enabled: boolean): Promise<string | null> {
  const store = useEdgeConfigStore.getState();
  try {
    await store.saveConfigToBackend(entryEdit(store.config, serverId, { enabled }));
    log.info(`${enabled ? 'Started' : 'Stopped'} MCP server: ${serverId}`);
    return null;
  } catch (failure) {
    log.error(`Failed to ${enabled ? 'start' : 'stop'} MCP server:`, failure);
    return failureText(failure);
  }
}

/** Writes the tools switched off for one server. */
export async function saveDisabledTools(serverId: string, disabledTools: string[]): Promise<void> {
  const store = useEdgeConfigStore.getState();
  try {
    await store.saveConfigToBackend(entryEdit(store.config, serverId, { disabledTools }));
  } catch (failure) {
    log.error('Failed to save the tool switches:', failure);
  }
}

/** Restarts a server's process. */
async function restartServerNow(serverId: string): Promise<string | null> {
  try {
    await restartServer(serverId);
    log.info(`Restarting MCP server: ${serverId}`);
    return null;
  } catch (failure) {
    log.error('Failed to restart MCP server:', failure);
    return isMethodNotFound(failure)
      ? 'This agent cannot restart servers: update the app.'
      : failureText(failure);
  }
}
