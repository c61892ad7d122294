import { parse, type ParseError } from 'jsonc-parser';
import type { EdgeConfig } from '../stores/edgeConfigStore';
import { isRecord } from '../stores/valueGuards';

export const NOT_AN_OBJECT = 'JSON must be an object with serverId as keys.';
export const INVALID_SYNTAX = 'Invalid JSON syntax';
export const SAVE_FAILED = 'Error updating configuration';
export const INVALID_SERVERS = 'Nothing was saved: fix these servers first.';

/** The server map as the editor shows it: indented by two spaces. */
export function serverMapText(config: Partial<EdgeConfig>): string {
  return JSON.stringify(config.mcp_json?.mcpServers ?? {}, null, 2);
}

export type EditorParse =
  | { kind: 'object'; servers: Record<string, unknown> }
  | { kind: 'error'; message: string; position?: string; problems?: string[] };

/** Line and column (both from 1) of a character offset in a text. */
function lineAndColumn(text: string, offset: number): string {
  const before = text.slice(0, offset).split('\n');
  return `Line ${before.length}, column ${before[before.length - 1].length + 1}`;
}

/** Where strict JSON parsing first fails in a text that is not valid JSON. */
export function firstErrorPosition(text: string): string | undefined {
  const errors: ParseError[] = [];
  parse(text, errors, { disallowComments: true, allowTrailingComma: false });
  return errors.length ? lineAndColumn(text, errors[0].offset) : undefined;
}

const isString = (value: unknown): value is string => typeof value === 'string';

/** What is wrong with one server's launch record, or null when the agent can run it. */
function launchRecordProblem(record: unknown): string | null {
  if (!isRecord(record)) return 'must be an object';
  const { command, url, args, env } = record;
  if (command !== undefined && !(isString(command) && command !== '')) {
    return '"command" must be a non-empty string';
  }
  if (url !== undefined && !(isString(url) && url !== '')) {
    return '"url" must be a non-empty string';
  }
  if (command === undefined && url === undefined) {
    return 'needs a "command" (or a "url" for a hosted server)';
  }
  if (args !== undefined && !(Array.isArray(args) && args.every(isString))) {
    return '"args" must be a list of strings';
  }
  if (env !== undefined && !(isRecord(env) && Object.values(env).every(isString))) {
    return '"env" must be an object of strings';
  }
  return null;
}

/**
 * Reads the editor's text: a server map, or the message to show and where the fault is. A
 * client's whole configuration (`{"mcpServers": {...}}`) stands for the map inside it.
 */
export function parseServerMap(text: string): EditorParse {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { kind: 'error', message: INVALID_SYNTAX, position: firstErrorPosition(text) };
  }
  if (!isRecord(value)) return { kind: 'error', message: NOT_AN_OBJECT };
  const servers = 'mcpServers' in value ? value.mcpServers : value;
  if (!isRecord(servers)) return { kind: 'error', message: NOT_AN_OBJECT };
  const problems = Object.entries(servers).flatMap(([serverId, record]) => {
    const problem = launchRecordProblem(record);
    return problem === null ? [] : [`"${serverId}": ${problem}`];
  });
  if (problems.length > 0) return { kind: 'error', message: INVALID_SERVERS, problems };
  return { kind: 'object', servers };
}
