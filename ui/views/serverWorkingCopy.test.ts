import { describe, expect, it } from 'vitest';
import { serverCatalog } from './catalog/serverCatalog';
import {
  addEmptyVariable,
  isNewInstall,
  newInstallCopy,
  removeVariable,
  renameVariable,
  setVariableValue,
  variableRows,
  variablesFromRows,
  type VariableRow,
} from './serverWorkingCopy';
import { isSecretName } from './secretValues';

const pairs = (rows: VariableRow[]) => rows.map((r) => [r.name, r.value]);

describe('the working copy of a new install', () => {
  it('takes the entry id, launch data and variables, marked by a temporary id', () => {
    const gmail = serverCatalog.find((e) => e.registryId === 'gmail')!;
    const copy = newInstallCopy(gmail, 1765870000123);
    expect(copy).toEqual({
      id: 'temp-1765870000123',
      serverId: 'gmail',
      command: 'npx',
      args: ['-y', '@orbitdesk/server-gmail-autoauth-mcp'],
      env: { GMAIL_CREDENTIALS_PATH: '~/.gmail-mcp/credentials.json' },
      registryId: 'gmail',
    });
    expect(isNewInstall(copy)).toBe(true);
    expect(isNewInstall({ id: 'gmail' })).toBe(false);
  });

  it('makes up an id for an entry without one, and empty lists for missing fields', () => {
    expect(newInstallCopy({ command: 'node' }, 42)).toEqual({
      id: 'temp-42',
      serverId: 'temp-42',
      command: 'node',
      args: [],
      env: {},
      registryId: 'temp-42',
    });
  });

  it.each([
    [
      'a map',
      { A: '1', B: '' },
      [
        ['A', '1'],
        ['B', ''],
      ],
    ],
    [
      'a list of names',
      ['TOKEN', 'URL'],
      [
        ['TOKEN', ''],
        ['URL', ''],
      ],
    ],
    ['nothing', undefined, []],
  ])('reads variables given as %s', (_case, env, expected) => {
    expect(pairs(variableRows(env))).toEqual(expected);
  });
});

describe('variable editing', () => {
  const start = () => variableRows({ A: '1', B: '2', C: '3' });
  const rowOf = (rows: VariableRow[], name: string) => rows.find((r) => r.name === name)!.rowId;

  it.each([
    [
      'renaming the middle one moves it to the end',
      'B',
      'D',
      [
        ['A', '1'],
        ['C', '3'],
        ['D', '2'],
      ],
    ],
    [
      'emptying a name deletes the variable',
      'B',
      '',
      [
        ['A', '1'],
        ['C', '3'],
      ],
    ],
    [
      'a name equal to another gives that one the value',
      'A',
      'C',
      [
        ['B', '2'],
        ['C', '1'],
      ],
    ],
    [
      'the same name changes nothing',
      'B',
      'B',
      [
        ['A', '1'],
        ['B', '2'],
        ['C', '3'],
      ],
    ],
  ])('%s', (_case, from, to, expected) => {
    const rows = start();
    expect(pairs(renameVariable(rows, rowOf(rows, from), to))).toEqual(expected);
  });

  it('keeps a renamed variable on its row, so the row keeps its identity', () => {
    const rows = start();
    const id = rowOf(rows, 'A');
    expect(renameVariable(rows, id, 'Z').at(-1)!.rowId).toBe(id);
  });

  it('sets values and removes variables', () => {
    const rows = start();
    const edited = setVariableValue(rows, rowOf(rows, 'B'), 'two');
    expect(pairs(removeVariable(edited, rowOf(rows, 'A')))).toEqual([
      ['B', 'two'],
      ['C', '3'],
    ]);
  });

  it('"Add Environment Variable" adds one empty row at most', () => {
    const once = addEmptyVariable(start());
    const twice = addEmptyVariable(once);
    expect(pairs(twice)).toEqual([
      ['A', '1'],
      ['B', '2'],
      ['C', '3'],
      ['', ''],
    ]);
    expect(twice.map((r) => r.rowId)).toEqual(once.map((r) => r.rowId));
  });

  it('saves the variables in order and leaves out a row that never got a name', () => {
    const rows = addEmptyVariable(variableRows({ B: 'b', A: 'a' }));
    expect(Object.entries(variablesFromRows(rows))).toEqual([
      ['B', 'b'],
      ['A', 'a'],
    ]);
    expect(Object.keys(variablesFromRows(setVariableValue(rows, rows[2].rowId, 'x')))).toEqual([
      'B',
      'A',
    ]);
  });

  it.each([
    ['STRIPE_API_KEY', true],
    ['SLACK_BOT_TOKEN', true],
    ['client_secret', true],
    ['DB_PASSWORD', true],
    ['GOOGLE_API_CREDENTIALS', true],
    ['MCP_MONGODB_URI', false],
    ['PAYPAL_ENVIRONMENT', false],
    ['', false],
  ])('the value of %s is masked: %s', (name, masked) => {
    expect(isSecretName(name)).toBe(masked);
  });
});
