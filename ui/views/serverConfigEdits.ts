import type { EdgeConfig, InstalledMcp, McpJson } from '../stores/edgeConfigStore';
import type { McpLaunchRecord } from '../services/protocol';
import { BUILTIN_SERVER_ID } from '../stores/mcpInstances';

export type ServerEdit = Pick<EdgeConfig, 'mcp_json' | 'installedMCPs'>;

/** What a removal took away, enough to put the server back as it was. */
export interface RemovedServer {
  serverId: string;
  launch: McpLaunchRecord | undefined;
  installed: InstalledMcp | undefined;
  /** Where each record stood in its map, so that a restore keeps the maps' order. */
  launchIndex: number;
  installedIndex: number;
}

/** The server's records as they are now, before a removal. */
export function removedServer(config: Partial<EdgeConfig>, serverId: string): RemovedServer {
  const launches = config.mcp_json?.mcpServers ?? {};
  const installed = config.installedMCPs ?? {};
  return {
    serverId,
    launch: launches[serverId],
    installed: installed[serverId],
    launchIndex: Object.keys(launches).indexOf(serverId),
    installedIndex: Object.keys(installed).indexOf(serverId),
  };
}

/** The map with `value` under `key` at `index` (at the end when the index is past it). */
function withEntryAt<T>(
  map: Record<string, T>,
  key: string,
  value: T,
  index: number,
): Record<string, T> {
  const entries = Object.entries(map).filter(([name]) => name !== key);
  entries.splice(index < 0 ? entries.length : index, 0, [key, value]);
  return Object.fromEntries(entries);
}

/** The two fields that put a removed server back: both of its records where they stood. */
export function restoreEdit(config: Partial<EdgeConfig>, removed: RemovedServer): ServerEdit {
  const mcpJson = config.mcp_json ?? {};
  const launches = mcpJson.mcpServers ?? {};
  const installed = config.installedMCPs ?? {};
  const { serverId } = removed;
  return {
    mcp_json:
      removed.launch === undefined
        ? mcpJson
        : {
            ...mcpJson,
            mcpServers: withEntryAt(launches, serverId, removed.launch, removed.launchIndex),
          },
    installedMCPs:
      removed.installed === undefined
        ? installed
        : withEntryAt(installed, serverId, removed.installed, removed.installedIndex),
  };
}

/** The two fields that remove a server: its launch record and its installed entry dropped. */
export function removalEdit(config: Partial<EdgeConfig>, serverId: string): ServerEdit {
  const mcpJson = config.mcp_json ?? {};
  const { [serverId]: _launch, ...mcpServers } = mcpJson.mcpServers ?? {};
  const { [serverId]: _installed, ...installedMCPs } = config.installedMCPs ?? {};
  return { mcp_json: { ...mcpJson, mcpServers }, installedMCPs };
}

/** The settings dialog's result: one server's id and launch data. */
export interface SavedServer {
  id: string;
  serverId: string;
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  /** Variables the user marked secret. */
  secretNames?: string[];
}

/**
 * The installed entry of a server after a save: every field the agent put there is kept, the
 * launch data comes from the new launch record (else the old entry), variables only the old
 * entry had remain, and the status tells the agent what to do.
 */
export function buildInstalledRecord(
  serverId: string,
  mcpJson: McpJson,
  oldInstalled: Record<string, InstalledMcp> | undefined,
  isNewInstall: boolean,
): InstalledMcp {
  const server = mcpJson.mcpServers?.[serverId] ?? {};
  const old = oldInstalled?.[serverId] ?? {};
  return {
    ...old,
    serverId,
    id: old.id || serverId,
    command: server.command ?? old.command ?? 'node',
    args: server.args ?? old.args ?? [],
    env: { ...old.env, ...server.env },
    tools: old.tools ?? [],
    registryId: old.registryId || serverId,
    status: isNewInstall ? 'INSTALLING' : 'STARTING',
  };
}

/** The two fields that install or change one server. */
export function saveEdit(
  config: Partial<EdgeConfig>,
  saved: SavedServer,
  isNewInstall: boolean,
): ServerEdit {
  const current = config.mcp_json ?? {};
  const mcpJson: McpJson = {
    ...current,
    mcpServers: {
      ...current.mcpServers,
      [saved.serverId]: {
        command: saved.command,
        args: saved.args ?? [],
        env: saved.env ?? {},
      },
    },
  };
  const entry = buildInstalledRecord(saved.serverId, mcpJson, config.installedMCPs, isNewInstall);
  if (saved.secretNames) {
    // An entry without a locked variable carries no list.
    if (saved.secretNames.length > 0) entry.secretNames = saved.secretNames;
    else delete entry.secretNames;
  }
  return {
    mcp_json: mcpJson,
    installedMCPs: { ...config.installedMCPs, [saved.serverId]: entry },
  };
}

/**
 * The two fields that save the JSON view's server map: a new id gets the installed entry an
 * install from the catalog gives (so the agent runs it), an id the text dropped loses its entry,
 * the others keep theirs. The built-in server has no launch record and always stays.
 */
export function serverMapEdit(
  config: Partial<EdgeConfig>,
  servers: NonNullable<McpJson['mcpServers']>,
): ServerEdit {
  const mcpJson: McpJson = { ...config.mcp_json, mcpServers: servers };
  const old = config.installedMCPs ?? {};
  const installedMCPs: Record<string, InstalledMcp> = {};
  for (const [serverId, entry] of Object.entries(old)) {
    if (serverId === BUILTIN_SERVER_ID || Object.hasOwn(servers, serverId)) {
      installedMCPs[serverId] = entry;
    }
  }
  for (const serverId of Object.keys(servers)) {
    if (!Object.hasOwn(old, serverId)) {
      installedMCPs[serverId] = buildInstalledRecord(serverId, mcpJson, old, true);
    }
  }
  return { mcp_json: mcpJson, installedMCPs };
}
