import { describe, expect, it } from 'vitest';
import {
  argumentsFrom,
  formSpec,
  initialValues,
  type FieldSpec,
  type FormValue,
} from './schemaForm';

const objectOf = (properties: Record<string, unknown>, required: string[] = []) => ({
  type: 'object',
  properties,
  required,
});

/** The kind of each field, nested fields under their object's name. */
function kinds(spec: FieldSpec): unknown {
  if (spec.kind === 'object') {
    return Object.fromEntries(spec.fields.map((field) => [field.name, kinds(field)]));
  }
  if (spec.kind === 'array') return `${spec.item.kind}[]`;
  return spec.kind;
}

describe('formSpec', () => {
  it.each([
    ['a string', { type: 'string' }, 'string'],
    ['a string with a format', { type: 'string', format: 'uri' }, 'string'],
    ['a number', { type: 'number' }, 'number'],
    ['an integer', { type: 'integer' }, 'integer'],
    ['a boolean', { type: 'boolean' }, 'boolean'],
    ['a nullable string', { type: ['string', 'null'] }, 'string'],
    ['a typed enum', { type: 'string', enum: ['a', 'b'] }, 'enum'],
    ['an untyped enum of scalars', { enum: [1, 'two', true, null] }, 'enum'],
    ['an enum holding an object', { enum: [{ a: 1 }] }, 'json'],
    ['an array of strings', { type: 'array', items: { type: 'string' } }, 'string[]'],
    ['an array of integers', { type: 'array', items: { type: 'integer' } }, 'integer[]'],
    ['an array of choices', { type: 'array', items: { enum: ['x', 'y'] } }, 'enum[]'],
    ['an array of objects', { type: 'array', items: objectOf({ a: { type: 'string' } }) }, 'json'],
    ['an array of arrays', { type: 'array', items: { type: 'array', items: {} } }, 'json'],
    ['an array without items', { type: 'array' }, 'json'],
    ['a nested object', objectOf({ n: { type: 'number' } }), { n: 'number' }],
    ['an object without properties (a free map)', { type: 'object' }, 'json'],
    [
      'an object of free names',
      { type: 'object', additionalProperties: { type: 'number' } },
      'json',
    ],
    [
      'an object of no members',
      { type: 'object', properties: {}, additionalProperties: false },
      {},
    ],
    ['anyOf', { anyOf: [{ type: 'string' }, { type: 'number' }] }, 'json'],
    ['oneOf', { oneOf: [{ type: 'string' }] }, 'json'],
    ['const', { const: 'x' }, 'json'],
    ['two real types', { type: ['string', 'number'] }, 'json'],
    ['no type at all', {}, 'json'],
    ['a schema that is not an object', 'string', 'json'],
  ])('gives %s its input', (_name, property, expected) => {
    expect(kinds(formSpec(objectOf({ field: property })))).toEqual({ field: expected });
  });

  it('edits objects nested deeper than four levels as JSON', () => {
    let schema: Record<string, unknown> = { type: 'string' };
    for (let level = 0; level < 6; level += 1) schema = objectOf({ inner: schema });
    expect(kinds(formSpec(schema))).toEqual({ inner: { inner: { inner: { inner: 'json' } } } });
  });

  it('marks required fields, at every level', () => {
    const spec = formSpec(
      objectOf(
        {
          a: { type: 'string' },
          b: objectOf({ c: { type: 'number' }, d: { type: 'number' } }, ['d']),
        },
        ['a'],
      ),
    );
    if (spec.kind !== 'object') throw new Error('not an object');
    const [a, b] = spec.fields;
    expect([a.required, b.required]).toEqual([true, false]);
    if (b.kind !== 'object') throw new Error('not an object');
    expect(b.fields.map((f) => [f.name, f.required])).toEqual([
      ['c', false],
      ['d', true],
    ]);
  });

  it.each([
    ['no schema', undefined],
    ['a schema of a string', { type: 'string' }],
    ['a map of free names', { type: 'object', additionalProperties: true }],
  ])('makes the whole input one JSON field for %s', (_name, schema) => {
    expect(formSpec(schema)).toMatchObject({ kind: 'json', required: true });
  });

  it.each([
    ['no properties', { type: 'object' }],
    ['empty properties', { type: 'object', properties: {} }],
  ])('gives a tool input of %s no fields, and sends {}', (_name, schema) => {
    const spec = formSpec(schema);
    expect(spec).toMatchObject({ kind: 'object', fields: [] });
    expect(argumentsFrom(spec, initialValues(spec, schema))).toEqual({ ok: true, arguments: {} });
  });
});

describe('initialValues', () => {
  it('fills each field from its default, else leaves it empty', () => {
    const schema = objectOf(
      {
        text: { type: 'string', default: 'hello' },
        empty: { type: 'string' },
        count: { type: 'integer', default: 3 },
        flag: { type: 'boolean', default: true },
        must: { type: 'boolean' },
        maybe: { type: 'boolean' },
        pick: { enum: ['a', 'b', 'c'], default: 'c' },
        list: { type: 'array', items: { type: 'number' }, default: [1, 2] },
        map: { type: 'object', default: { k: 'v' } },
        nested: objectOf({ x: { type: 'string' }, y: { type: 'number', default: 7 } }),
      },
      ['must'],
    );
    const spec = formSpec(schema);
    expect(initialValues(spec, schema)).toEqual({
      text: 'hello',
      empty: '',
      count: '3',
      flag: true,
      must: false,
      maybe: null,
      pick: '2',
      list: ['1', '2'],
      map: '{\n  "k": "v"\n}',
      nested: { x: '', y: '7' },
    });
  });

  it("takes an object's own default for members without one", () => {
    const schema = objectOf({
      box: {
        ...objectOf({ w: { type: 'number' }, h: { type: 'number', default: 5 } }),
        default: { w: 2, h: 9 },
      },
    });
    expect(initialValues(formSpec(schema), schema)).toEqual({ box: { w: '2', h: '5' } });
  });

  it('ignores a default of the wrong type', () => {
    const schema = objectOf({
      n: { type: 'number', default: 'many' },
      e: { enum: ['a'], default: 'z' },
    });
    expect(initialValues(formSpec(schema), schema)).toEqual({ n: '', e: '' });
  });
});

describe('argumentsFrom', () => {
  const schema = objectOf(
    {
      name: { type: 'string' },
      note: { type: 'string' },
      n: { type: 'number' },
      i: { type: 'integer' },
      flag: { type: 'boolean' },
      pick: { enum: ['a', 2, false] },
      tags: { type: 'array', items: { type: 'string' } },
      sizes: { type: 'array', items: { type: 'integer' } },
      inner: objectOf({ deep: { type: 'string' } }),
      raw: { anyOf: [{ type: 'string' }, { type: 'object' }] },
    },
    ['name'],
  );
  const spec = formSpec(schema);
  const filled = (values: Record<string, FormValue>) => ({
    ...(initialValues(spec, schema) as Record<string, FormValue>),
    ...values,
  });

  it.each<[string, Record<string, FormValue>, Record<string, unknown>]>([
    ['only the required field', { name: 'x' }, { name: 'x' }],
    ['numbers from their text', { name: 'x', n: ' 2.5 ', i: '-4' }, { name: 'x', n: 2.5, i: -4 }],
    ['a switch set either way', { name: 'x', flag: false }, { name: 'x', flag: false }],
    ['a choice as its own value', { name: 'x', pick: '1' }, { name: 'x', pick: 2 }],
    ['a choice of false', { name: 'x', pick: '2' }, { name: 'x', pick: false }],
    [
      'lists, empty strings kept',
      { name: 'x', tags: ['a', ''], sizes: ['1'] },
      { name: 'x', tags: ['a', ''], sizes: [1] },
    ],
    ['a nested field', { name: 'x', inner: { deep: 'd' } }, { name: 'x', inner: { deep: 'd' } }],
    [
      'JSON text parsed',
      { name: 'x', raw: '{"a": [1, true]}' },
      { name: 'x', raw: { a: [1, true] } },
    ],
  ])('sends %s', (_name, values, expected) => {
    expect(argumentsFrom(spec, filled(values))).toEqual({ ok: true, arguments: expected });
  });

  it.each<[string, Record<string, FormValue>, Array<{ path: string; message: RegExp }>]>([
    ['a missing required field', {}, [{ path: 'name', message: /^Required$/ }]],
    [
      'a number that is not one',
      { name: 'x', n: '12abc' },
      [{ path: 'n', message: /^Not a number$/ }],
    ],
    [
      'a fraction for an integer',
      { name: 'x', i: '1.5' },
      [{ path: 'i', message: /^Not a whole number$/ }],
    ],
    [
      'an empty number in a list',
      { name: 'x', sizes: ['1', ''] },
      [{ path: 'sizes[1]', message: /^Required$/ }],
    ],
    [
      'JSON that does not parse, with where',
      { name: 'x', raw: '{\n  "a": 1,\n  oops\n}' },
      [{ path: 'raw', message: /^Invalid JSON at line 3, column 3$/ }],
    ],
    [
      'every fault at once',
      { n: 'x', i: 'y' },
      [
        { path: 'name', message: /Required/ },
        { path: 'n', message: /Not a number/ },
        { path: 'i', message: /^Not a number$/ },
      ],
    ],
  ])('refuses %s', (_name, values, expected) => {
    const result = argumentsFrom(spec, filled(values));
    expect(result.ok).toBe(false);
    if (result.ok) return;
    expect(result.errors.map((e) => e.path)).toEqual(expected.map((e) => e.path));
    result.errors.forEach((error, index) => expect(error.message).toMatch(expected[index].message));
  });

  it('takes a whole-input JSON field only when it holds an object', () => {
    const whole = formSpec(undefined);
    expect(argumentsFrom(whole, '{"q": 1}')).toEqual({ ok: true, arguments: { q: 1 } });
    expect(argumentsFrom(whole, '[1]')).toEqual({
      ok: false,
      errors: [{ path: 'arguments', message: 'Arguments must be a JSON object' }],
    });
    expect(argumentsFrom(whole, '')).toEqual({
      ok: false,
      errors: [{ path: 'arguments', message: 'Required' }],
    });
  });

  it('leaves out an optional nested object whose fields are all empty', () => {
    expect(argumentsFrom(spec, filled({ name: 'x', inner: { deep: '' } }))).toEqual({
      ok: true,
      arguments: { name: 'x' },
    });
  });
});
