import type { EdgeConfig } from '../services/protocol';
import { BUILTIN_SERVER_ID } from '../stores/mcpInstances';
import { MCP_REMOTE_PACKAGE } from './mcpRemote';

export interface ClientConfig {
  id: string;
  label: string;
  hint: string;
  text: string;
}

/** Ready-to-paste configuration for the common MCP clients, each carrying the token as a bearer header. */
export function clientConfigs(token: string, url: string): ClientConfig[] {
  const authorization = `Bearer ${token}`;
  const json = (value: unknown) => JSON.stringify(value, null, 2);
  return [
    {
      id: 'claude',
      label: 'Claude Desktop',
      hint: 'claude_desktop_config.json',
      // Some clients split arguments at spaces: the header's value, which has one, comes from
      // the environment instead.
      text: json({
        mcpServers: {
          orbitdesk: {
            command: 'npx',
            args: ['-y', MCP_REMOTE_PACKAGE, url, '--header', 'Authorization:${AUTH_HEADER}'],
            env: { AUTH_HEADER: authorization },
          },
        },
      }),
    },
    {
      id: 'cursor',
      label: 'Cursor',
      hint: '~/.cursor/mcp.json',
      text: json({ mcpServers: { orbitdesk: { url, headers: { Authorization: authorization } } } }),
    },
    {
      id: 'vscode',
      label: 'VS Code',
      hint: '.vscode/mcp.json',
      text: json({
        servers: { orbitdesk: { type: 'http', url, headers: { Authorization: authorization } } },
      }),
    },
    {
      id: 'generic',
      label: 'Other clients',
      hint: 'Streamable HTTP',
      text: `URL: ${url}\nHeader: Authorization: ${authorization}`,
    },
  ];
}

/**
 * Ids of the installed servers whose tools the endpoint offers now: those RUNNING. The built-in
 * server is not among them: its tools are always offered and named apart.
 */
export function exposedServerIds(config: Partial<EdgeConfig> | null | undefined): string[] {
  const installed = config?.installedMCPs ?? {};
  return Object.entries(installed)
    .filter(([serverId, server]) => serverId !== BUILTIN_SERVER_ID && server?.status === 'RUNNING')
    .map(([serverId]) => serverId);
}
