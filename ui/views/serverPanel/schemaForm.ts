import { isRecord } from '../../stores/valueGuards';
import { firstErrorPosition } from '../mcpJsonText';

/**
 * A form for a tool's input, built from its JSON Schema: scalar fields, choices, lists of those
 * and nested objects get their own inputs; anything else is edited as JSON text.
 */

export type Scalar = string | number | boolean | null;

interface FieldBase {
  name: string;
  required: boolean;
  description?: string;
}

export type ScalarKind = 'string' | 'number' | 'integer';

export type FieldSpec =
  | (FieldBase & { kind: ScalarKind })
  | (FieldBase & { kind: 'boolean' })
  | (FieldBase & { kind: 'enum'; options: Scalar[] })
  | (FieldBase & { kind: 'array'; item: FieldSpec })
  | (FieldBase & { kind: 'object'; fields: FieldSpec[] })
  | (FieldBase & { kind: 'json' });

/**
 * The value an input holds: text for strings, numbers and JSON; true, false or null (unset) for
 * a switch; the option's index as text ('' unset) for a choice; a list or a record for the rest.
 */
export type FormValue = string | boolean | null | FormValue[] | { [name: string]: FormValue };

export interface FieldError {
  /** Where the field is: "query", "filters.limit", "tags[2]". */
  path: string;
  message: string;
}

// Objects nested deeper than this are edited as JSON; so are wider ones.
const MAX_NESTING = 4;
const MAX_FIELDS = 100;
const MAX_DESCRIPTION = 1000;

const isScalar = (value: unknown): value is Scalar =>
  value === null || ['string', 'number', 'boolean'].includes(typeof value);

/** The one type of a schema, `["string", "null"]` counting as "string"; null when there is none. */
function singleType(schema: Record<string, unknown>): string | null {
  const { type } = schema;
  if (typeof type === 'string') return type;
  if (!Array.isArray(type)) return null;
  const types = type.filter((part) => part !== 'null');
  return types.length === 1 && typeof types[0] === 'string' ? types[0] : null;
}

function fieldSpec(name: string, schema: unknown, required: boolean, depth: number): FieldSpec {
  const base: FieldBase = { name, required };
  if (!isRecord(schema)) return { ...base, kind: 'json' };
  if (typeof schema.description === 'string' && schema.description.trim() !== '') {
    base.description = schema.description.trim().slice(0, MAX_DESCRIPTION);
  }
  if (Array.isArray(schema.enum)) {
    return schema.enum.length > 0 && schema.enum.every(isScalar)
      ? { ...base, kind: 'enum', options: schema.enum }
      : { ...base, kind: 'json' };
  }
  if (schema.anyOf !== undefined || schema.oneOf !== undefined || schema.const !== undefined) {
    return { ...base, kind: 'json' };
  }
  const type = singleType(schema);
  switch (type) {
    case 'string':
    case 'number':
    case 'integer':
    case 'boolean':
      return { ...base, kind: type };
    case 'array': {
      const item = fieldSpec('', schema.items, true, depth + 1);
      return item.kind === 'json' || item.kind === 'array' || item.kind === 'object'
        ? { ...base, kind: 'json' }
        : { ...base, kind: 'array', item };
    }
    case 'object':
      return objectSpec(base, schema, depth);
    default:
      return { ...base, kind: 'json' };
  }
}

function objectSpec(base: FieldBase, schema: Record<string, unknown>, depth: number): FieldSpec {
  const properties = isRecord(schema.properties) ? schema.properties : {};
  const names = Object.keys(properties);
  const extra = schema.additionalProperties;
  const freeNames =
    extra === true || isRecord(extra) || (!isRecord(schema.properties) && depth > 0);
  // A map of free names, or an object too deep or too wide for a form, is written as JSON. A
  // tool's own input without properties takes no arguments.
  if ((names.length === 0 && freeNames) || depth >= MAX_NESTING || names.length > MAX_FIELDS) {
    return { ...base, kind: 'json' };
  }
  const required = new Set(Array.isArray(schema.required) ? schema.required : []);
  return {
    ...base,
    kind: 'object',
    fields: names.map((name) => fieldSpec(name, properties[name], required.has(name), depth + 1)),
  };
}

/** The form of a tool's input schema: always an object at the top, else one JSON field. */
export function formSpec(inputSchema: unknown): FieldSpec {
  const spec = fieldSpec('', inputSchema, true, 0);
  if (spec.kind === 'object') return spec;
  // A tool's arguments are an object: a schema the form cannot show is one JSON text of it.
  return { name: '', required: true, kind: 'json', description: spec.description };
}

function defaultOf(schema: unknown, path: readonly string[]): unknown {
  let current: unknown = schema;
  for (const name of path) {
    if (!isRecord(current) || !isRecord(current.properties)) return undefined;
    current = current.properties[name];
  }
  return isRecord(current) ? current.default : undefined;
}

function valueFromDefault(spec: FieldSpec, given: unknown): FormValue {
  switch (spec.kind) {
    case 'string':
      return typeof given === 'string' ? given : '';
    case 'number':
    case 'integer':
      return typeof given === 'number' && Number.isFinite(given) ? String(given) : '';
    case 'boolean':
      return typeof given === 'boolean' ? given : spec.required ? false : null;
    case 'enum': {
      const index = spec.options.findIndex((option) => option === given);
      return index < 0 ? '' : String(index);
    }
    case 'array':
      return Array.isArray(given) ? given.map((item) => valueFromDefault(spec.item, item)) : [];
    case 'object':
      return Object.fromEntries(
        spec.fields.map((field) => [
          field.name,
          valueFromDefault(field, isRecord(given) ? given[field.name] : undefined),
        ]),
      );
    case 'json':
      return given === undefined ? '' : JSON.stringify(given, null, 2);
  }
}

/**
 * The form's first values: each field's `default` (an object's own default fills the members
 * that have none), else empty.
 */
export function initialValues(spec: FieldSpec, inputSchema: unknown): FormValue {
  const fill = (field: FieldSpec, path: string[], outer: unknown): FormValue => {
    const own =
      path.length === 0
        ? isRecord(inputSchema)
          ? inputSchema.default
          : undefined
        : defaultOf(inputSchema, path);
    const given = own !== undefined ? own : outer;
    if (field.kind !== 'object') return valueFromDefault(field, given);
    return Object.fromEntries(
      field.fields.map((member) => [
        member.name,
        fill(member, [...path, member.name], isRecord(given) ? given[member.name] : undefined),
      ]),
    );
  };
  return fill(spec, [], undefined);
}

/** A new list item's value. */
export function emptyItem(item: FieldSpec): FormValue {
  return valueFromDefault(item, undefined);
}

const childPath = (path: string, name: string) => (path === '' ? name : `${path}.${name}`);

interface Conversion {
  errors: FieldError[];
}

/** A field's value as an argument; undefined when left out. */
function convert(
  spec: FieldSpec,
  value: FormValue,
  path: string,
  out: Conversion,
  inList = false,
): unknown {
  const fail = (message: string) => {
    out.errors.push({ path: path || 'arguments', message });
    return undefined;
  };
  const empty = typeof value === 'string' && value.trim() === '';
  const missing = () => (spec.required || inList ? fail('Required') : undefined);
  switch (spec.kind) {
    case 'string':
      if (typeof value !== 'string') return missing();
      return value === '' && !inList ? missing() : value;
    case 'number':
    case 'integer': {
      if (typeof value !== 'string' || empty) return missing();
      const number = Number(value.trim());
      if (!Number.isFinite(number)) return fail('Not a number');
      if (spec.kind === 'integer' && !Number.isInteger(number)) return fail('Not a whole number');
      return number;
    }
    case 'boolean':
      return typeof value === 'boolean' ? value : missing();
    case 'enum': {
      if (typeof value !== 'string' || empty) return missing();
      const index = Number(value);
      return Number.isInteger(index) && index >= 0 && index < spec.options.length
        ? spec.options[index]
        : missing();
    }
    case 'array': {
      if (!Array.isArray(value)) return missing();
      if (value.length === 0 && !spec.required) return undefined;
      return value.map((item, index) => convert(spec.item, item, `${path}[${index}]`, out, true));
    }
    case 'object': {
      if (!isRecord(value)) return missing();
      const record: Record<string, unknown> = {};
      for (const field of spec.fields) {
        const member = convert(field, value[field.name] ?? null, childPath(path, field.name), out);
        if (member !== undefined) record[field.name] = member;
      }
      return Object.keys(record).length === 0 && !spec.required && path !== '' ? undefined : record;
    }
    case 'json': {
      if (typeof value !== 'string' || empty) return missing();
      try {
        return JSON.parse(value);
      } catch {
        const where = firstErrorPosition(value);
        return fail(where ? `Invalid JSON at ${where.toLowerCase()}` : 'Invalid JSON');
      }
    }
  }
}

export type ArgumentsResult =
  { ok: true; arguments: Record<string, unknown> } | { ok: false; errors: FieldError[] };

/** The call's arguments from the form's values, or what stops the call. */
export function argumentsFrom(spec: FieldSpec, values: FormValue): ArgumentsResult {
  const out: Conversion = { errors: [] };
  const value = convert(spec, values, '', out);
  if (out.errors.length > 0) return { ok: false, errors: out.errors };
  if (!isRecord(value)) {
    return {
      ok: false,
      errors: [{ path: 'arguments', message: 'Arguments must be a JSON object' }],
    };
  }
  return { ok: true, arguments: value };
}
