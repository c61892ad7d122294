import type { CatalogEntry } from './catalog/catalogTypes';

const NEW_INSTALL_PREFIX = 'temp-';

/** What the settings dialog edits: a copy of an installed server, or of a catalog entry. */
export interface WorkingCopy {
  id: string;
  serverId: string;
  command?: string;
  args?: string[];
  /** Name to value; a catalog entry may also list bare names. */
  env?: Record<string, string> | string[];
  registryId?: string;
  [field: string]: unknown;
}

/** One environment variable row; `rowId` stays with the variable across renames. */
export interface VariableRow {
  rowId: number;
  name: string;
  value: string;
  /** Marked secret by the user (a name with a secret's word is secret anyway). */
  locked: boolean;
}

export const isNewInstall = (copy: Pick<WorkingCopy, 'id'>) =>
  copy.id.startsWith(NEW_INSTALL_PREFIX);

/** The working copy that installing a catalog entry starts from. */
export function newInstallCopy(entry: Partial<CatalogEntry>, now: number): WorkingCopy {
  const serverId = entry.registryId || `${NEW_INSTALL_PREFIX}${now}`;
  return {
    id: `${NEW_INSTALL_PREFIX}${now}`,
    serverId,
    command: entry.command,
    args: entry.args ?? [],
    env: entry.env ?? {},
    registryId: serverId,
  };
}

let nextRowId = 1;

/**
 * Rows in the variables' order; a list of bare names gives empty values. The names in
 * `secretNames` start locked.
 */
export function variableRows(
  env: WorkingCopy['env'],
  secretNames: readonly string[] = [],
): VariableRow[] {
  const pairs: [string, string][] = Array.isArray(env)
    ? env.map((name) => [name, ''])
    : Object.entries(env ?? {});
  return pairs.map(([name, value]) => ({
    rowId: nextRowId++,
    name,
    value,
    locked: secretNames.includes(name),
  }));
}

export const setVariableLocked = (rows: VariableRow[], rowId: number, locked: boolean) =>
  rows.map((row) => (row.rowId === rowId ? { ...row, locked } : row));

/** The names the user marked secret, as the installed entry keeps them. */
export const lockedNames = (rows: VariableRow[]) =>
  rows.filter((row) => row.locked && row.name !== '').map((row) => row.name);

export function setVariableValue(rows: VariableRow[], rowId: number, value: string): VariableRow[] {
  return rows.map((row) => (row.rowId === rowId ? { ...row, value } : row));
}

/**
 * Renames a variable with map semantics: it leaves its place and is set under the new name,
 * which puts it at the end, or gives its value to a variable that already has that name. An
 * empty new name deletes it.
 */
export function renameVariable(rows: VariableRow[], rowId: number, name: string): VariableRow[] {
  const renamed = rows.find((row) => row.rowId === rowId);
  if (!renamed || renamed.name === name) return rows;
  const rest = rows.filter((row) => row.rowId !== rowId);
  if (name === '') return rest;
  if (rest.some((row) => row.name === name)) {
    return rest.map((row) => (row.name === name ? { ...row, value: renamed.value } : row));
  }
  return [...rest, { ...renamed, name }];
}

export const removeVariable = (rows: VariableRow[], rowId: number) =>
  rows.filter((row) => row.rowId !== rowId);

/** Sets the variable with the empty name to the empty value: one empty row at most. */
export function addEmptyVariable(rows: VariableRow[]): VariableRow[] {
  if (rows.some((row) => row.name === '')) {
    return rows.map((row) => (row.name === '' ? { ...row, value: '' } : row));
  }
  return [...rows, { rowId: nextRowId++, name: '', value: '', locked: false }];
}

/**
 * The variables as saved. A row still without a name is left out: no process can receive a
 * variable with an empty name.
 */
export function variablesFromRows(rows: VariableRow[]): Record<string, string> {
  return Object.fromEntries(
    rows.filter((row) => row.name !== '').map((row) => [row.name, row.value]),
  );
}
