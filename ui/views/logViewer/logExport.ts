import type { McpInstance } from '../../stores/mcpInstances';
import {
  isToolCallEntry,
  type ActivityLogEntry,
  type McpLogEntry,
  type ToolCallLogEntry,
} from '../../stores/mcpLogStore';

/**
 * The JSON text of a value pretty-printed with two spaces; a value JSON cannot express (absent,
 * a function) is written as null so the line never reads "undefined".
 */
export function prettyJson(value: unknown, indent = 2): string {
  try {
    return JSON.stringify(value, null, indent) ?? 'null';
  } catch {
    return String(value); // a cycle or a BigInt: still say something readable
  }
}

/** Text of a result or error: text as it is, anything else as JSON, nothing when absent. */
export function outcomeText(value: unknown, indent = 2): string {
  if (value === undefined || value === null) return '';
  return typeof value === 'string' ? value : prettyJson(value, indent);
}

/** A call without arguments is a call with empty arguments. */
export function callArguments(value: unknown): unknown {
  return value === undefined ? {} : value;
}

/** The text parts of an MCP tool result (`content: [{type: "text", text}]`), one per line. */
function resultTexts(result: unknown): string | null {
  if (result === null || typeof result !== 'object') return null;
  const content = (result as { content?: unknown }).content;
  if (!Array.isArray(content)) return null;
  const texts = content
    .filter(
      (part): part is { text: string } =>
        part !== null &&
        typeof part === 'object' &&
        (part as { type?: unknown }).type === 'text' &&
        typeof (part as { text?: unknown }).text === 'string',
    )
    .map((part) => part.text);
  return texts.length > 0 ? texts.join('\n') : null;
}

/**
 * Why a call failed: the agent's error, else the tool's own message (a tool that fails answers
 * with a result marked isError), else whatever result came back.
 */
export function failureText(entry: ToolCallLogEntry, indent = 2): string {
  const error = outcomeText(entry.error, indent);
  if (error !== '') return error;
  return resultTexts(entry.result) ?? outcomeText(entry.result, indent);
}

function toolCallBlock(entry: ToolCallLogEntry): string {
  const success = entry.success === true;
  return [
    `${entry.timestamp.toISOString()} [TOOL_CALL-${success ? 'SUCCESS' : 'ERROR'}] ${entry.toolName ?? ''}`,
    `Arguments: ${prettyJson(callArguments(entry.arguments))}`,
    `Result: ${success ? outcomeText(entry.result) : failureText(entry)}`,
    '---',
  ].join('\n');
}

function logBlock(entry: McpLogEntry): string {
  const kind = (entry.type || 'log').toUpperCase();
  const tag = entry.level ? `${kind}-${entry.level.toUpperCase()}` : kind;
  const lines = [
    `${entry.timestamp.toISOString()} [${tag}] ${entry.logger ?? ''}`,
    `Message: ${entry.message ?? ''}`,
  ];
  if (entry.extra !== undefined && entry.extra !== null) {
    lines.push(`Extra: ${prettyJson(entry.extra)}`);
  }
  lines.push('---');
  return lines.join('\n');
}

/** The export file's text: one block per entry in list order, no line feed after the last. */
export function downloadText(entries: readonly ActivityLogEntry[]): string {
  const blocks = new Array<string>(entries.length);
  for (let i = 0; i < entries.length; i += 1) {
    const entry = entries[i];
    blocks[i] = isToolCallEntry(entry) ? toolCallBlock(entry) : logBlock(entry);
  }
  return blocks.join('\n');
}

export function downloadFileName(instance: Pick<McpInstance, 'serverId' | 'id'>): string {
  return `mcp-${instance.serverId || instance.id || 'unknown'}-logs.txt`;
}
