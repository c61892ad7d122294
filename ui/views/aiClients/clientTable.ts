import table from '../../../config/ai_clients.json';

export type ConfigFormat = 'json' | 'jsonc' | 'toml';

/** How a client writes an entry for a server it reaches over Streamable HTTP. */
export interface RemoteFields {
  /** The `type` value the entry carries, when the client wants one. */
  type?: string;
  url: string;
  headers: string;
}

/** One AI client of the shared table (config/ai_clients.json). */
export interface AiClient {
  id: string;
  label: string;
  format: ConfigFormat;
  /** The member (a table in TOML) that holds the client's server map. */
  serversKey: string;
  readsHttp: boolean;
  /** Null: the client runs only stdio servers and reaches ours through mcp-remote. */
  remote: RemoteFields | null;
}

/** The clients the app knows, in the table's order. */
export const aiClients: readonly AiClient[] = table.clients.map((row) => ({
  id: row.id,
  label: row.label,
  format: row.format as ConfigFormat,
  serversKey: row.serversKey,
  readsHttp: row.readsHttp,
  remote: row.remote,
}));

export function aiClientById(id: string): AiClient | undefined {
  return aiClients.find((client) => client.id === id);
}

/** The name of the one entry the app writes into a client's server map. */
export const ORBITDESK_ENTRY = 'orbitdesk';
