import { parse, TomlError } from 'smol-toml';
import { ConfigProblem, textStyleOf } from './configProblem';

/** The document as values. Throws ConfigProblem where it fails. */
export function parseTomlDocument(text: string): Record<string, unknown> {
  try {
    return parse(text) as Record<string, unknown>;
  } catch (failure) {
    if (failure instanceof TomlError) {
      const reason = failure.message.split('\n')[0].replace(/\s*at row \d+.*$/i, '');
      throw new ConfigProblem(reason || 'Invalid TOML', failure.line, failure.column);
    }
    throw failure;
  }
}

const BARE_KEY = /^[A-Za-z0-9_-]+$/;
const keyText = (key: string) => (BARE_KEY.test(key) ? key : JSON.stringify(key));

function valueText(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(valueText).join(', ')}]`;
  if (value !== null && typeof value === 'object') {
    const members = Object.entries(value).map(
      ([key, item]) => `${keyText(key)} = ${valueText(item)}`,
    );
    return members.length > 0 ? `{ ${members.join(', ')} }` : '{}';
  }
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  // A JSON string is a TOML basic string: the same escapes.
  return JSON.stringify(String(value));
}

function blockText(serversKey: string, name: string, entry: Record<string, unknown>, eol: string) {
  const lines = [`[${keyText(serversKey)}.${keyText(name)}]`];
  for (const [key, value] of Object.entries(entry))
    lines.push(`${keyText(key)} = ${valueText(value)}`);
  return lines.join(eol) + eol;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const keyPattern = (key: string) => `(?:${escapeRegExp(key)}|"${escapeRegExp(key)}")`;

/** Where the entry's table and its sub-tables stand in the text, from header to next header. */
function entrySpan(text: string, serversKey: string, name: string) {
  const own = `\\[\\s*${keyPattern(serversKey)}\\s*\\.\\s*${keyPattern(name)}\\s*`;
  const header = new RegExp(`^[ \\t]*${own}\\]`, 'm');
  const found = header.exec(text);
  if (!found) return null;
  const ownOrSub = new RegExp(`^[ \\t]*${own}(?:\\]|\\.)`);
  let end = text.length;
  const otherHeader = /^[ \t]*\[/gm;
  otherHeader.lastIndex = found.index + found[0].length;
  for (let next = otherHeader.exec(text); next; next = otherHeader.exec(text)) {
    if (!ownOrSub.test(text.slice(next.index))) {
      end = next.index;
      break;
    }
  }
  return { start: found.index, end };
}

function serverTable(document: Record<string, unknown>, serversKey: string) {
  const servers = document[serversKey];
  return servers !== null && typeof servers === 'object' && !Array.isArray(servers)
    ? (servers as Record<string, unknown>)
    : {};
}

/** The text with `entry` as table `[serversKey.name]`: its table replaced, or added at the end. */
export function withTomlEntry(
  text: string,
  serversKey: string,
  name: string,
  entry: Record<string, unknown>,
): string {
  const { eol } = textStyleOf(text);
  const document = parseTomlDocument(text);
  const block = blockText(serversKey, name, entry, eol);
  const span = entrySpan(text, serversKey, name);
  if (span) {
    const rest = text.slice(span.end);
    return text.slice(0, span.start) + block + (rest ? eol : '') + rest;
  }
  if (Object.hasOwn(serverTable(document, serversKey), name)) {
    throw new ConfigProblem(
      `"${serversKey}.${name}" is written in a form the app does not change (not as its own table)`,
      1,
      1,
    );
  }
  if (text === '') return block;
  return text + (text.endsWith('\n') ? eol : eol + eol) + block;
}

/** The text without the table `[serversKey.name]` and its sub-tables. */
export function withoutTomlEntry(text: string, serversKey: string, name: string): string {
  const { eol } = textStyleOf(text);
  parseTomlDocument(text);
  const span = entrySpan(text, serversKey, name);
  if (!span) return text;
  const before = text.slice(0, span.start);
  if (span.end < text.length) return before + text.slice(span.end);
  // The blank line that set the table apart at the end goes with it.
  return before.endsWith(eol + eol) ? before.slice(0, -eol.length) : before;
}

/** The server table's entries as values. */
export function tomlServerMap(text: string, serversKey: string): Record<string, unknown> {
  return serverTable(parseTomlDocument(text), serversKey);
}
