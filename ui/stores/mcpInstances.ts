import type { EdgeConfig, InstalledMcp } from '../services/protocol';

/** The server id of the file and shell operations that the agent itself provides. */
export const BUILTIN_SERVER_ID = 'orbitdesk';
export const BUILTIN_INSTANCE_ID = 'orbitdesk-builtin';
export const BUILTIN_COMMAND = 'builtin';
const DEFAULT_COMMAND = 'node';

/** An installed server with its launch fields settled, as the server grid shows it. */
export interface McpInstance extends InstalledMcp {
  id: string;
  serverId: string;
  command: string;
  args: string[];
  env: Record<string, string>;
  installing: boolean;
}

/**
 * One instance per entry of `installedMCPs`, in the record's order. The launch record in
 * `mcp_json.mcpServers` wins over the installed entry for the command, the arguments and each
 * environment variable; servers only listed in `mcp_json` yield nothing.
 */
export function deriveMcpInstances(
  config: Partial<EdgeConfig> | null | undefined,
  installingServerIds: Readonly<Record<string, true>>,
): McpInstance[] {
  const installed = config?.installedMCPs ?? {};
  const launchRecords = config?.mcp_json?.mcpServers ?? {};

  return Object.entries(installed).map(([serverId, entry]) => {
    const installing = installingServerIds[serverId] === true;
    if (serverId === BUILTIN_SERVER_ID) {
      return {
        ...entry,
        id: entry.id || BUILTIN_INSTANCE_ID,
        serverId,
        command: BUILTIN_COMMAND,
        args: [],
        env: entry.env ?? {},
        installing,
      };
    }
    const launch = launchRecords[serverId];
    return {
      ...entry,
      id: entry.id || serverId,
      serverId,
      command: launch?.command || entry.command || DEFAULT_COMMAND,
      args: launch?.args ?? entry.args ?? [],
      env: { ...entry.env, ...launch?.env },
      installing,
    };
  });
}
