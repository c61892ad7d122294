/**
 * Messages exchanged with the local edge agent: JSON-RPC 2.0 over WebSocket text frames.
 * Requests carry the user's actions; everything the interface shows arrives as pushed events.
 */

export const SIDECAR_PORT = 9528;
export const DEFAULT_SIDECAR_URL = `ws://localhost:${SIDECAR_PORT}`;
export const JSONRPC_VERSION = '2.0';
/** The WebSocket subprotocol of the link, and the one that presents the agent's launch token. */
export const AGENT_SUBPROTOCOL = 'orbitdesk';
export const TOKEN_SUBPROTOCOL_PREFIX = 'orbitdesk-token.';

/** What the page offers when it opens the link: nothing without a launch token. */
export function agentSubprotocols(token: string | null): string[] {
  return token ? [AGENT_SUBPROTOCOL, TOKEN_SUBPROTOCOL_PREFIX + token] : [];
}
/** Method name of every event notification pushed by the agent. */
export const EVENT_METHOD = '_event';
/** Listener key that receives events of every type. */
export const ANY_EVENT = '*';

// ---- Edge configuration record ----

export type EdgeStatus = 'ONLINE' | 'OFFLINE';

/** How the agent launches one MCP server (value of `mcp_json.mcpServers[id]`). */
export interface McpLaunchRecord {
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  [field: string]: unknown;
}

/** The MCP configuration document; members other than `mcpServers` are carried untouched. */
export interface McpJson {
  mcpServers?: Record<string, McpLaunchRecord>;
  [member: string]: unknown;
}

/** One installed MCP server; fields the agent adds beyond these are kept. */
export interface InstalledMcp {
  serverId?: string;
  id?: string;
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  tools?: unknown[];
  registryId?: string;
  status?: string;
  /** false: kept but not run (STOPPED). */
  enabled?: boolean;
  /** Tool names (without the server prefix) hidden from AI clients. */
  disabledTools?: string[];
  [field: string]: unknown;
}

export interface EdgeConfig {
  id: string;
  name: string;
  workspacepaths: string[];
  ownerId: string;
  status: EdgeStatus;
  isShellEnabled: boolean;
  isFileSystemEnabled: boolean;
  createdAt: number;
  installedMCPs: Record<string, InstalledMcp>;
  mcp_json: McpJson;
  mcp_config_path?: string;
}

// ---- Requests ----

export interface LoginParams {
  apiKey: string;
  apiUrl: string;
}

/** What the "login" result is read for; sign-in success itself arrives as an event. */
export interface LoginResult {
  status?: unknown;
  message?: unknown;
}

export interface RefreshMcpConfigParams {
  configPath?: string;
}

export type UpdateEdgeConfigParams = Partial<EdgeConfig>;

/** The credential AI clients present on the agent's MCP endpoint, and where that endpoint is. */
export interface McpAccessResult {
  status?: unknown;
  url?: unknown;
  token?: unknown;
}

/** Asks what one server offers now; lists it has not offered are empty. */
export interface ServerIdParams {
  serverId: string;
}

export interface ServerFeaturesResult {
  status?: unknown;
  serverId?: unknown;
  serverStatus?: unknown;
  tools?: unknown;
  prompts?: unknown;
  resources?: unknown;
  resourceTemplates?: unknown;
}

/** One tool call from the panel; `callId` lets the page cancel it. */
export interface CallServerToolParams {
  serverId: string;
  tool: string;
  arguments: Record<string, unknown>;
  callId: string;
}

export interface CallServerToolResult {
  status?: unknown;
  result?: unknown;
  durationMs?: unknown;
}

type NoParams = Record<string, never>;

/** An AI client of the agent's table: whether it is installed and where its file is. */
export interface AiClientListResult {
  status?: unknown;
  clients?: unknown;
}

/** One AI client's configuration file as read, with a hash of its bytes as its version. */
export interface AiClientConfigResult {
  exists?: unknown;
  text?: unknown;
  version?: unknown;
  /** The file as it was before the agent first changed it; null when there is no such copy. */
  backup?: unknown;
}

export interface AiClientWriteParams {
  clientId: string;
  text: string;
  /** The version read: the agent refuses the write if the file changed since. */
  version: string;
}

export interface MethodParams {
  login: LoginParams;
  logout: NoParams;
  update_edge_config: UpdateEdgeConfigParams;
  refresh_mcp_config: RefreshMcpConfigParams;
  get_mcp_access: NoParams;
  regenerate_mcp_access: NoParams;
  list_ai_clients: NoParams;
  read_ai_client_config: { clientId: string };
  write_ai_client_config: AiClientWriteParams;
  ping: Record<string, unknown>;
  get_server_features: ServerIdParams;
  call_server_tool: CallServerToolParams;
  cancel_server_tool_call: { callId: string };
  restart_server: ServerIdParams;
}

export type MethodName = keyof MethodParams;

/** What each method's response carries in `result`, as far as the interface reads it. */
export interface MethodResults {
  login: LoginResult;
  logout: unknown;
  get_mcp_access: McpAccessResult;
  regenerate_mcp_access: McpAccessResult;
  list_ai_clients: AiClientListResult;
  read_ai_client_config: AiClientConfigResult;
  write_ai_client_config: unknown;
  update_edge_config: unknown;
  refresh_mcp_config: unknown;
  ping: unknown;
  get_server_features: ServerFeaturesResult;
  call_server_tool: CallServerToolResult;
  cancel_server_tool_call: unknown;
  restart_server: unknown;
}

export interface RpcRequest {
  jsonrpc: typeof JSONRPC_VERSION;
  id: string;
  method: MethodName;
  params: MethodParams[MethodName];
}

/** JSON-RPC's code for a method the agent does not know (an agent older than the interface). */
export const METHOD_NOT_FOUND = -32601;
/** The agent's code for a write refused because the file changed since it was read. */
export const FILE_CHANGED = -32002;

export interface RpcResponse {
  id: string;
  result?: unknown;
  error?: unknown;
  jsonrpc?: string;
}

// ---- Events ----

export interface AuthSuccessPayload {
  apiKey?: string;
  name?: string;
}

export interface AuthErrorPayload {
  message?: string;
}

export interface ToolCallPayload {
  server_id?: string;
  call_tool?: string;
  arguments?: unknown;
  result?: unknown;
  error?: unknown;
  success?: boolean;
}

export type McpLogType = 'log' | 'notification' | 'request' | 'stdout_error';
export type McpLogLevel = 'debug' | 'info' | 'warning' | 'error' | 'critical';

export interface McpLogPayload {
  server_id?: string;
  logger?: string;
  type?: McpLogType | string;
  level?: McpLogLevel | string;
  message?: string;
  extra?: unknown;
  notification_type?: unknown;
  request_type?: unknown;
  request_id?: unknown;
  raw_exception?: unknown;
}

export interface EventPayloads {
  auth_success: AuthSuccessPayload;
  auth_error: AuthErrorPayload;
  'edge:config_update': EdgeConfig;
  mcp_tool_call: ToolCallPayload;
  mcp_log: McpLogPayload;
  file_sync: unknown;
  mcp_server_features: { serverId?: unknown };
}

export type KnownEventType = keyof EventPayloads;

export type PayloadOf<T extends string> = T extends KnownEventType ? EventPayloads[T] : unknown;

/** An event record as pushed in `params` of an "_event" notification. */
export interface SidecarEvent<T extends string = string> {
  type: T;
  payload: PayloadOf<T>;
}

export interface RpcEventMessage {
  jsonrpc?: string;
  method: typeof EVENT_METHOD;
  params: SidecarEvent;
}
