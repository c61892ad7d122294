import type { McpInstance } from '../stores/edgeConfigStore';
import { BUILTIN_SERVER_ID } from '../stores/mcpInstances';
import { matchCatalogEntry } from './catalog/catalogLookup';
import { serverIconSource } from './serverIcon';

const CUSTOM_CATEGORY = 'Custom';

/** What a card shows of an installed server. */
export interface ServerDisplay {
  title: string;
  description: string;
  icon: string;
  category: string;
  isBuiltin: boolean;
  /** As the server itself reported it, for a server the catalog does not know. */
  version?: string;
  website?: string;
}

type DisplayedInstance = Pick<McpInstance, 'serverId' | 'command' | 'args'> & {
  serverInfo?: unknown;
};

// The server describes itself: its texts are cut to a length a card can show.
const MAX_INFO_TEXT = 300;
const WEB_URL = /^https?:\/\/[^\s]+$/i;

function infoText(value: unknown, pattern?: RegExp): string | undefined {
  if (typeof value !== 'string') return undefined;
  const text = value.trim();
  if (text === '' || (pattern && !pattern.test(text))) return undefined;
  return pattern ? text : text.slice(0, MAX_INFO_TEXT);
}

interface ReportedInfo {
  title?: string;
  version?: string;
  description?: string;
  website?: string;
  icon?: string;
}

/** The usable fields of the `serverInfo` the agent took from the server's initialize answer. */
function reportedInfo(value: unknown): ReportedInfo {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return {};
  const info = value as Record<string, unknown>;
  return {
    title: infoText(info.title) ?? infoText(info.name),
    version: infoText(info.version),
    description: infoText(info.description),
    website: infoText(info.websiteUrl, WEB_URL),
    icon: serverIconSource(info.icons),
  };
}

/**
 * Display data: the catalog entry started by the same command and arguments, else what the
 * server says of itself, else a fallback naming what it runs.
 */
export function serverDisplay(instance: DisplayedInstance): ServerDisplay {
  const isBuiltin = instance.serverId === BUILTIN_SERVER_ID;
  const entry = matchCatalogEntry(instance.command, instance.args);
  if (entry) {
    return {
      title: entry.name || instance.serverId || 'Unknown Server',
      description: entry.description || 'No description available',
      icon: entry.icon || '/logos/default.png',
      category: entry.category[0] ?? CUSTOM_CATEGORY,
      isBuiltin,
    };
  }
  const info = reportedInfo(instance.serverInfo);
  return {
    title: info.title ?? `Custom MCP (${instance.command})`,
    description:
      info.description ??
      `Unknown MCP server: ${instance.command} ${(instance.args ?? []).join(' ')}`,
    icon: info.icon ?? '/logos/default.svg',
    category: CUSTOM_CATEGORY,
    isBuiltin,
    version: info.version,
    website: info.website,
  };
}

/** How a server last failed, as the agent records it on the installed entry. */
export interface LastError {
  message: string;
  exitCode?: number;
  signal?: string;
  stderrTail?: string[];
  at?: string | number;
}

const FAILED_STATUSES = new Set(['ERROR', 'CRASHED']);

/** The failure to show on a card: only while the server is failed, and only if well formed. */
export function shownLastError(
  instance: Pick<McpInstance, 'status'> & { lastError?: unknown },
): LastError | null {
  if (!FAILED_STATUSES.has(String(instance.status ?? '').toUpperCase())) return null;
  const value = instance.lastError;
  if (value === null || typeof value !== 'object') return null;
  const record = value as Record<string, unknown>;
  if (typeof record.message !== 'string') return null;
  return {
    message: record.message,
    exitCode: typeof record.exitCode === 'number' ? record.exitCode : undefined,
    signal: typeof record.signal === 'string' ? record.signal : undefined,
    stderrTail: Array.isArray(record.stderrTail)
      ? record.stderrTail.filter((line): line is string => typeof line === 'string')
      : undefined,
    at: typeof record.at === 'string' || typeof record.at === 'number' ? record.at : undefined,
  };
}

/** The exit code and signal of a failure, as the card words them. */
export function lastErrorDetails(error: LastError): string[] {
  const details: string[] = [];
  if (error.exitCode !== undefined) details.push(`Exit code ${error.exitCode}`);
  if (error.signal) details.push(`Signal ${error.signal}`);
  return details;
}

/**
 * "12 tools", "1 tool", or null when the server offers none now: only a RUNNING server's tools
 * can be called, whatever list a stopped or broken one still carries.
 */
export function toolsCountLabel({
  status,
  tools,
}: Pick<McpInstance, 'status' | 'tools'>): string | null {
  if (status !== 'RUNNING' || !Array.isArray(tools) || tools.length === 0) return null;
  return `${tools.length} ${tools.length === 1 ? 'tool' : 'tools'}`;
}
