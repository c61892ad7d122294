import { parseTree, printParseErrorCode, type Node, type ParseError } from 'jsonc-parser';
import { ConfigProblem, lineAndColumn, textStyleOf, type TextStyle } from './configProblem';

/** The document's tree; undefined for a file with no content. Throws ConfigProblem. */
export function parseJsonDocument(text: string, withComments: boolean): Node | undefined {
  const errors: ParseError[] = [];
  const root = parseTree(text, errors, {
    allowTrailingComma: withComments,
    disallowComments: !withComments,
    allowEmptyContent: true,
  });
  if (errors.length > 0) {
    const { line, column } = lineAndColumn(text, errors[0].offset);
    throw new ConfigProblem(describeError(printParseErrorCode(errors[0].error)), line, column);
  }
  if (root && root.type !== 'object')
    throw new ConfigProblem('The file is not a JSON object', 1, 1);
  return root;
}

function describeError(code: string): string {
  // "CommaExpected" → "Comma expected"
  const words = code.replace(/([a-z])([A-Z])/g, '$1 $2').toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

function propertyIndex(object: Node, key: string): number {
  return (object.children ?? []).findIndex((property) => property.children?.[0]?.value === key);
}

/** `value` as text whose lines after the first sit at `depth` levels of indentation. */
function valueText(value: unknown, depth: number, style: TextStyle): string {
  return JSON.stringify(value, null, style.indent)
    .split('\n')
    .join(style.eol + style.indent.repeat(depth));
}

const splice = (text: string, start: number, end: number, insert = '') =>
  text.slice(0, start) + insert + text.slice(end);

/** Adds `"key": value` as the last member of `object`, whose members sit at `depth`. */
function insertMember(
  text: string,
  object: Node,
  key: string,
  value: unknown,
  depth: number,
  style: TextStyle,
): string {
  const member = `${JSON.stringify(key)}: ${valueText(value, depth, style)}`;
  const pad = style.indent.repeat(depth);
  const members = object.children ?? [];
  if (members.length > 0) {
    const last = members[members.length - 1];
    const end = last.offset + last.length;
    return splice(text, end, end, `,${style.eol}${pad}${member}`);
  }
  const start = object.offset + 1;
  return splice(
    text,
    start,
    start,
    `${style.eol}${pad}${member}${style.eol}${style.indent.repeat(depth - 1)}`,
  );
}

/** Takes out member `index` of `object`: the exact reverse of insertMember. */
function removeMember(
  text: string,
  object: Node,
  index: number,
  depth: number,
  style: TextStyle,
): string {
  const members = object.children ?? [];
  const member = members[index];
  const end = member.offset + member.length;
  if (index > 0) {
    const previous = members[index - 1];
    return splice(text, previous.offset + previous.length, end);
  }
  if (members.length > 1) return splice(text, member.offset, members[1].offset);
  let after = text[end] === ',' ? end + 1 : end;
  const closing = style.eol + style.indent.repeat(depth - 1);
  if (text.startsWith(closing, after)) after += closing.length;
  return splice(text, object.offset + 1, after);
}

function serverMap(text: string, root: Node, serversKey: string): Node | undefined {
  const index = propertyIndex(root, serversKey);
  if (index < 0) return undefined;
  const map = root.children![index].children![1];
  if (map.type !== 'object') {
    const { line, column } = lineAndColumn(text, map.offset);
    throw new ConfigProblem(`"${serversKey}" is not an object`, line, column);
  }
  return map;
}

/** The text with `entry` as member `name` of the server map: added, or its value replaced. */
export function withJsonEntry(
  text: string,
  withComments: boolean,
  serversKey: string,
  name: string,
  entry: unknown,
): string {
  const style = textStyleOf(text);
  const root = parseJsonDocument(text, withComments);
  if (!root) return valueText({ [serversKey]: { [name]: entry } }, 0, style) + style.eol;
  const map = serverMap(text, root, serversKey);
  if (!map) return insertMember(text, root, serversKey, { [name]: entry }, 1, style);
  const index = propertyIndex(map, name);
  if (index < 0) return insertMember(text, map, name, entry, 2, style);
  const value = map.children![index].children![1];
  return splice(text, value.offset, value.offset + value.length, valueText(entry, 2, style));
}

/** The text without member `name` of the server map; the map itself stays. */
export function withoutJsonEntry(
  text: string,
  withComments: boolean,
  serversKey: string,
  name: string,
): string {
  const style = textStyleOf(text);
  const root = parseJsonDocument(text, withComments);
  const map = root && serverMap(text, root, serversKey);
  const index = map ? propertyIndex(map, name) : -1;
  if (!map || index < 0) return text;
  return removeMember(text, map, index, 2, style);
}

/** The server map as values (an empty map for a file with no content). */
export function jsonServerMap(
  text: string,
  withComments: boolean,
  serversKey: string,
): Record<string, unknown> {
  const root = parseJsonDocument(text, withComments);
  const map = root && serverMap(text, root, serversKey);
  if (!map) return {};
  const servers: Record<string, unknown> = {};
  for (const member of map.children ?? []) {
    const [key, value] = member.children ?? [];
    if (key && value) servers[String(key.value)] = nodeValue(value);
  }
  return servers;
}

function nodeValue(node: Node): unknown {
  switch (node.type) {
    case 'object':
      return Object.fromEntries(
        (node.children ?? []).map((member) => [
          String(member.children![0].value),
          member.children![1] ? nodeValue(member.children![1]) : null,
        ]),
      );
    case 'array':
      return (node.children ?? []).map(nodeValue);
    default:
      return node.value;
  }
}
