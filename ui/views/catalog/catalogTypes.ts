/** The states of an installed MCP server, as the agent reports them. */
export const ServerStatus = {
  RUNNING: 'RUNNING',
  STOPPED: 'STOPPED',
  ERROR: 'ERROR',
  UNINSTALLED: 'UNINSTALLED',
  INSTALLED: 'INSTALLED',
  INSTALLING: 'INSTALLING',
  STARTING: 'STARTING',
  CRASHED: 'CRASHED',
  READY: 'READY',
} as const;

export type ServerStatus = (typeof ServerStatus)[keyof typeof ServerStatus];

export type RepositorySource =
  'builtin' | 'npm' | 'github' | 'smithery' | 'remote' | 'python' | 'custom';

export interface CatalogTool {
  name: string;
  description: string;
  inputSchema: {
    type: 'object';
    properties: Record<string, { type: 'string'; description: string }>;
    required: string[];
  };
}

/** One known MCP server. */
export interface CatalogEntry {
  registryId: string;
  name: string;
  description: string;
  command: string;
  args: string[];
  /** Absolute path among the packaged interface assets. */
  icon: string;
  env?: Record<string, string>;
  setup?: { instructions: string };
  category: string[];
  aliases: string[];
  repository: { url: string; source: RepositorySource; id: string };
  version_detail: { version: string; release_date: string; is_latest: boolean };
  tools?: CatalogTool[];
  /** Why it cannot be installed at all, shown in its place: e.g. our own package before release. */
  unavailableReason?: string;
  /** The operating systems it runs on, when not every one (as the shell names them). */
  platforms?: string[];
}
