/**
 * Type checks for values pushed by the agent. Screens read these fields as the types they are
 * declared with, so one value of another type (a number where text is drawn, an object as a
 * React child) would take the whole window down; a wrong-typed field is dropped at the store
 * boundary instead, and readers fall back to their defaults.
 */

type Check = (value: unknown) => boolean;

export const isString: Check = (value) => typeof value === 'string';
const isBoolean: Check = (value) => typeof value === 'boolean';
const isFiniteNumber: Check = (value) => typeof value === 'number' && Number.isFinite(value);
const isList: Check = (value) => Array.isArray(value);
const isStringList: Check = (value) => Array.isArray(value) && value.every(isString);

export function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

const isStringRecord: Check = (value) => isRecord(value) && Object.values(value).every(isString);

type Shape = Record<string, Check>;

/**
 * The record without the fields of the given shape whose value has another type: the record
 * itself when all are well typed (the common case, which then costs no copy).
 */
function keepWellTyped(
  record: Record<string, unknown>,
  shape: Shape,
  where: string,
  dropped: string[],
): Record<string, unknown> {
  const wrong = Object.keys(record).filter((field) => {
    const check = shape[field];
    return check !== undefined && !check(record[field]);
  });
  if (wrong.length === 0) return record;
  for (const field of wrong) dropped.push(`${where}${field}`);
  return Object.fromEntries(Object.entries(record).filter(([field]) => !wrong.includes(field)));
}

/** Each member must be a record of the given shape; other members are dropped. */
function keepRecordsOf(
  members: Record<string, unknown>,
  shape: Shape,
  where: string,
  dropped: string[],
): Record<string, unknown> {
  let changed = false;
  const kept: [string, unknown][] = [];
  for (const [name, member] of Object.entries(members)) {
    if (!isRecord(member)) {
      dropped.push(`${where}${name}`);
      changed = true;
      continue;
    }
    const guarded = keepWellTyped(member, shape, `${where}${name}.`, dropped);
    changed ||= guarded !== member;
    kept.push([name, guarded]);
  }
  return changed ? Object.fromEntries(kept) : members;
}

const EDGE_CONFIG_SHAPE: Shape = {
  id: isString,
  name: isString,
  workspacepaths: isStringList,
  ownerId: isString,
  status: isString,
  isShellEnabled: isBoolean,
  isFileSystemEnabled: isBoolean,
  createdAt: isFiniteNumber,
  installedMCPs: isRecord,
  mcp_json: isRecord,
  mcp_config_path: isString,
};

const INSTALLED_MCP_SHAPE: Shape = {
  serverId: isString,
  id: isString,
  command: isString,
  args: isStringList,
  env: isStringRecord,
  tools: isList,
  registryId: isString,
  status: isString,
  enabled: isBoolean,
  disabledTools: isStringList,
};

const LAUNCH_RECORD_SHAPE: Shape = {
  command: isString,
  args: isStringList,
  env: isStringRecord,
};

export interface GuardedRecord {
  record: Record<string, unknown>;
  /** Paths of the dropped fields, for the log. */
  dropped: string[];
}

/**
 * The pushed edge configuration with every wrong-typed field (also of each server) dropped. The
 * pushed record is never changed: a well-typed one comes back as it is, otherwise as a copy.
 */
export function guardEdgeConfig(pushed: Record<string, unknown>): GuardedRecord {
  const dropped: string[] = [];
  const record = keepWellTyped(pushed, EDGE_CONFIG_SHAPE, '', dropped);
  const guarded: Record<string, unknown> = {};
  if (isRecord(record.installedMCPs)) {
    guarded.installedMCPs = keepRecordsOf(
      record.installedMCPs,
      INSTALLED_MCP_SHAPE,
      'installedMCPs.',
      dropped,
    );
  }
  if (isRecord(record.mcp_json)) {
    const mcpJson = keepWellTyped(record.mcp_json, { mcpServers: isRecord }, 'mcp_json.', dropped);
    const servers = isRecord(mcpJson.mcpServers)
      ? keepRecordsOf(mcpJson.mcpServers, LAUNCH_RECORD_SHAPE, 'mcp_json.mcpServers.', dropped)
      : mcpJson.mcpServers;
    guarded.mcp_json =
      servers === mcpJson.mcpServers ? mcpJson : { ...mcpJson, mcpServers: servers };
  }
  const unchanged = Object.entries(guarded).every(([field, value]) => record[field] === value);
  return { record: unchanged ? record : { ...record, ...guarded }, dropped };
}

/** A text as it can be shown: strings pass, other values are written out, nothing stays absent. */
export function asText(value: unknown): string | undefined {
  if (value === undefined || value === null) return undefined;
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** A string field, or undefined when the value has another type. */
export function stringOrUndefined(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}
