import type { McpLogPayload, ToolCallPayload } from '../services/protocol';
import { asText, stringOrUndefined } from './valueGuards';

export interface ToolCallLogEntry {
  id: string;
  timestamp: Date;
  /** As sent by the agent; a call without a server belongs to no server's view. */
  serverId: string | undefined;
  type: 'tool_call';
  toolName: string | undefined;
  arguments: unknown;
  result: unknown;
  error: unknown;
  success: boolean | undefined;
}

export interface McpLogEntry {
  id: string;
  timestamp: Date;
  serverId: string;
  /** "log", "notification", "request", "stdout_error", or whatever else the agent sends. */
  type: string;
  level: string | undefined;
  logger: string | undefined;
  message: string | undefined;
  extra: unknown;
  notificationType: unknown;
  requestType: unknown;
  requestId: unknown;
  rawException: unknown;
}

export type ActivityLogEntry = ToolCallLogEntry | McpLogEntry;

export function isToolCallEntry(entry: ActivityLogEntry): entry is ToolCallLogEntry {
  return entry.type === 'tool_call';
}

export const SYSTEM_SERVER_ID = 'system';
export const UNKNOWN_SERVER_ID = 'unknown';
const SYSTEM_LOGGERS = new Set(['stdout', 'stderr', 'notifications', 'requests']);

function stripPrefix(text: string, prefix: string): string {
  return text.startsWith(prefix) ? text.slice(prefix.length) : text;
}

/** The server a log line belongs to: its own `server_id`, else the one its logger names. */
export function serverIdForLog(payload: Pick<McpLogPayload, 'server_id' | 'logger'>): string {
  const serverId = stringOrUndefined(payload.server_id);
  if (serverId) return serverId;
  const logger = stringOrUndefined(payload.logger);
  let server = '';
  if (logger) {
    server = stripPrefix(stripPrefix(logger, 'mcp.'), 'fastmcp.');
    if (SYSTEM_LOGGERS.has(server)) server = SYSTEM_SERVER_ID;
  }
  return server || UNKNOWN_SERVER_ID;
}

let idMillisecond = -1;
const idsThisMillisecond = new Set<string>();

/** Arrival time plus a random part; unique within the page even for a burst in one millisecond. */
export function newEntryId(now: number = Date.now()): string {
  if (now !== idMillisecond) {
    idMillisecond = now;
    idsThisMillisecond.clear();
  }
  let id: string;
  do {
    id = `${now}-${Math.random().toString(36).substring(2, 11)}`;
  } while (idsThisMillisecond.has(id));
  idsThisMillisecond.add(id);
  return id;
}

export function toolCallEntry(payload: ToolCallPayload): ToolCallLogEntry {
  const now = Date.now();
  return {
    id: newEntryId(now),
    timestamp: new Date(now),
    // Values of another type than the agent promises are not passed on to the screens.
    serverId: stringOrUndefined(payload.server_id),
    type: 'tool_call',
    toolName: stringOrUndefined(payload.call_tool),
    arguments: payload.arguments,
    result: payload.result,
    error: payload.error,
    success: typeof payload.success === 'boolean' ? payload.success : undefined,
  };
}

export function mcpLogEntry(payload: McpLogPayload): McpLogEntry {
  const now = Date.now();
  return {
    id: newEntryId(now),
    timestamp: new Date(now),
    serverId: serverIdForLog(payload),
    type: stringOrUndefined(payload.type) || 'log',
    // Texts of another type are written out rather than lost.
    level: asText(payload.level),
    logger: asText(payload.logger),
    message: asText(payload.message),
    extra: payload.extra,
    notificationType: payload.notification_type,
    requestType: payload.request_type,
    requestId: payload.request_id,
    rawException: payload.raw_exception,
  };
}
