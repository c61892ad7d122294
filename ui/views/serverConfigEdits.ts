import type { EdgeConfig } from '../stores/edgeConfigStore';

export type ServerEdit = Pick<EdgeConfig, 'mcp_json' | 'installedMCPs'>;

/** The two fields that remove a server: its launch record and its installed entry dropped. */
export function removalEdit(config: Partial<EdgeConfig>, serverId: string): ServerEdit {
  const mcpJson = config.mcp_json ?? {};
  const { [serverId]: _launch, ...mcpServers } = mcpJson.mcpServers ?? {};
  const { [serverId]: _installed, ...installedMCPs } = config.installedMCPs ?? {};
  return { mcp_json: { ...mcpJson, mcpServers }, installedMCPs };
}
