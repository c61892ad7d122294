import { createLogger } from '../../services/logger';
import { restartServer } from '../../services/serverFeatures';
import { isMethodNotFound } from '../../services/sidecarErrors';
import { useEdgeConfigStore } from '../../stores/edgeConfigStore';
import { entryEdit } from './serverEntryEdits';

const log = createLogger('serverControl');

/** The words of an agent's error answer or of a failure on the page's side. */
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : String(failure);
}

/** Stop keeps the server installed but not run; Start runs it again. */
export async function setServerEnabled(serverId: string, enabled: boolean): Promise<void> {
  const store = useEdgeConfigStore.getState();
  try {
    await store.saveConfigToBackend(entryEdit(store.config, serverId, { enabled }));
    log.info(`${enabled ? 'Started' : 'Stopped'} MCP server: ${serverId}`);
  } catch (failure) {
    log.error(`Failed to ${enabled ? 'start' : 'stop'} MCP server:`, failure);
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

/** Restarts a server's process; answers the reason when the agent refused, else null. */
export async function restartServerNow(serverId: string): Promise<string | null> {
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
