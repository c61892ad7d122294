import { isRecord } from '../../stores/valueGuards';

// Whatever a server lists is shown as text of bounded length: a server is untrusted input.
const MAX_NAME = 256;
const MAX_TEXT = 4000;
const MAX_PARAMS = 100;

function text(value: unknown, max = MAX_TEXT): string | undefined {
  if (typeof value !== 'string') return undefined;
  const trimmed = value.trim();
  return trimmed === '' ? undefined : trimmed.slice(0, max);
}

/** One parameter of a tool's input, as the list shows it in one line. */
export interface ParameterLine {
  name: string;
  type: string;
  required: boolean;
  description?: string;
}

export interface ToolView {
  name: string;
  title?: string;
  description?: string;
  parameters: ParameterLine[];
  /** The hints the server gave as true, in words ("read-only", "destructive" ...). */
  tags: string[];
  inputSchema: Record<string, unknown>;
  /** Name, title and description in lower case, for the filter. */
  searchText: string;
}

export interface PromptView {
  name: string;
  title?: string;
  description?: string;
  arguments: ParameterLine[];
}

export interface ResourceView {
  /** The resource's URI, or a template's URI template. */
  uri: string;
  name?: string;
  title?: string;
  description?: string;
  mimeType?: string;
}

const ANNOTATION_TAGS: ReadonlyArray<[string, string]> = [
  ['readOnlyHint', 'read-only'],
  ['destructiveHint', 'destructive'],
  ['idempotentHint', 'idempotent'],
  ['openWorldHint', 'open-world'],
];

/** A schema's type in a word or two: `string`, `integer[]`, `"a" | "b"`, `object`. */
export function schemaTypeText(schema: unknown): string {
  if (!isRecord(schema)) return 'any';
  if (Array.isArray(schema.enum)) {
    return schema.enum
      .slice(0, 6)
      .map((option) => JSON.stringify(option))
      .join(' | ')
      .concat(schema.enum.length > 6 ? ' | …' : '');
  }
  const type = schema.type;
  if (type === 'array') return `${schemaTypeText(schema.items)}[]`;
  if (typeof type === 'string') return type;
  if (Array.isArray(type) && type.every((part) => typeof part === 'string'))
    return type.join(' | ');
  if (Array.isArray(schema.anyOf) || Array.isArray(schema.oneOf)) return 'one of several';
  return 'any';
}

function parameterLines(schema: unknown): ParameterLine[] {
  if (!isRecord(schema) || !isRecord(schema.properties)) return [];
  const required = new Set(
    Array.isArray(schema.required) ? schema.required.filter((n) => typeof n === 'string') : [],
  );
  return Object.entries(schema.properties)
    .slice(0, MAX_PARAMS)
    .map(([name, property]) => ({
      name: name.slice(0, MAX_NAME),
      type: schemaTypeText(property),
      required: required.has(name),
      description: isRecord(property) ? text(property.description) : undefined,
    }));
}

export function readTool(value: unknown): ToolView | null {
  if (!isRecord(value)) return null;
  const name = text(value.name, MAX_NAME);
  if (!name) return null;
  const title =
    text(value.title, MAX_NAME) ??
    text(isRecord(value.annotations) ? value.annotations.title : undefined, MAX_NAME);
  const description = text(value.description);
  const annotations = isRecord(value.annotations) ? value.annotations : {};
  return {
    name,
    title,
    description,
    parameters: parameterLines(value.inputSchema),
    tags: ANNOTATION_TAGS.filter(([hint]) => annotations[hint] === true).map(([, tag]) => tag),
    inputSchema: isRecord(value.inputSchema) ? value.inputSchema : { type: 'object' },
    searchText: [name, title ?? '', description ?? ''].join('\n').toLowerCase(),
  };
}

export function readPrompt(value: unknown): PromptView | null {
  if (!isRecord(value)) return null;
  const name = text(value.name, MAX_NAME);
  if (!name) return null;
  const args = Array.isArray(value.arguments) ? value.arguments.slice(0, MAX_PARAMS) : [];
  return {
    name,
    title: text(value.title, MAX_NAME),
    description: text(value.description),
    arguments: args.flatMap((arg) => {
      const argName = isRecord(arg) ? text(arg.name, MAX_NAME) : undefined;
      if (!isRecord(arg) || !argName) return [];
      return [
        {
          name: argName,
          type: 'string',
          required: arg.required === true,
          description: text(arg.description),
        },
      ];
    }),
  };
}

export function readResource(value: unknown): ResourceView | null {
  if (!isRecord(value)) return null;
  const uri = text(value.uri, MAX_TEXT) ?? text(value.uriTemplate, MAX_TEXT);
  if (!uri) return null;
  return {
    uri,
    name: text(value.name, MAX_NAME),
    title: text(value.title, MAX_NAME),
    description: text(value.description),
    mimeType: text(value.mimeType, MAX_NAME),
  };
}

/** The readable members of a list, in its order; what cannot be read is left out. */
export function readList<T>(values: readonly unknown[], read: (value: unknown) => T | null): T[] {
  const kept: T[] = [];
  for (const value of values) {
    const item = read(value);
    if (item !== null) kept.push(item);
  }
  return kept;
}

/** The tools whose name, title or description holds the query (case ignored). */
export function filterTools(tools: readonly ToolView[], query: string): readonly ToolView[] {
  const needle = query.trim().toLowerCase();
  return needle === '' ? tools : tools.filter((tool) => tool.searchText.includes(needle));
}
