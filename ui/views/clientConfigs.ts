import type { EdgeConfig } from '../services/protocol';

/** The agent's MCP endpoint: the same fixed port as the app link, path /mcp. */
export const GATEWAY_URL = 'http://127.0.0.1:9528/mcp';

export interface ClientConfig {
  id: string;
  label: string;
  hint: string;
  text: string;
}

/** Ready-to-paste configuration for the common MCP clients, each carrying the key as a bearer header. */
export function clientConfigs(apiKey: string, url: string = GATEWAY_URL): ClientConfig[] {
  const authorization = `Bearer ${apiKey}`;
  const json = (value: unknown) => JSON.stringify(value, null, 2);
  return [
    {
      id: 'claude',
      label: 'Claude Desktop',
      hint: 'claude_desktop_config.json',
      text: json({
        mcpServers: {
          orbitdesk: {
            command: 'npx',
            args: ['-y', 'mcp-remote', url, '--header', `Authorization:${authorization}`],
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

/** Ids of the installed servers whose tools the endpoint offers now: those RUNNING. */
export function exposedServerIds(config: Partial<EdgeConfig> | null | undefined): string[] {
  const installed = config?.installedMCPs ?? {};
  return Object.entries(installed)
    .filter(([, server]) => server?.status === 'RUNNING')
    .map(([serverId]) => serverId);
}
