import { parse, type ParseError } from 'jsonc-parser';
import type { EdgeConfig, McpJson } from '../stores/edgeConfigStore';

export const NOT_AN_OBJECT = 'JSON must be an object with serverId as keys.';
export const INVALID_SYNTAX = 'Invalid JSON syntax';
export const SAVE_FAILED = 'Error updating configuration';

/** The server map as the editor shows it: indented by two spaces. */
export function serverMapText(config: Partial<EdgeConfig>): string {
  return JSON.stringify(config.mcp_json?.mcpServers ?? {}, null, 2);
}

export type EditorParse =
  | { kind: 'object'; servers: Record<string, unknown> }
  | { kind: 'error'; message: string; position?: string };

/** Line and column (both from 1) of a character offset in a text. */
function lineAndColumn(text: string, offset: number): string {
  const before = text.slice(0, offset).split('\n');
  return `Line ${before.length}, column ${before[before.length - 1].length + 1}`;
}

/** Where strict JSON parsing first fails in a text that is not valid JSON. */
function firstErrorPosition(text: string): string | undefined {
  const errors: ParseError[] = [];
  parse(text, errors, { disallowComments: true, allowTrailingComma: false });
  return errors.length ? lineAndColumn(text, errors[0].offset) : undefined;
}

/** Reads the editor's text: a server map, or the message to show and where the fault is. */
export function parseServerMap(text: string): EditorParse {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { kind: 'error', message: INVALID_SYNTAX, position: firstErrorPosition(text) };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return { kind: 'error', message: NOT_AN_OBJECT };
  }
  return { kind: 'object', servers: value as Record<string, unknown> };
}

/** The document with its server map replaced; every other member stays. */
export function withServerMap(
  config: Partial<EdgeConfig>,
  servers: Record<string, unknown>,
): McpJson {
  return { ...config.mcp_json, mcpServers: servers as McpJson['mcpServers'] };
}
