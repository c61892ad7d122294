import type { EdgeConfig, InstalledMcp } from '../../stores/edgeConfigStore';
import { BUILTIN_INSTANCE_ID, BUILTIN_SERVER_ID } from '../../stores/mcpInstances';

/** Whether the entry is kept but not run: only an explicit `enabled: false` stops it. */
export function isStoppedEntry(entry: Pick<InstalledMcp, 'enabled'> | undefined): boolean {
  return entry?.enabled === false;
}

/**
 * The switched-off list after turning `names` on or off. Names that are not listed now stay as
 * they are, so a tool that disappears and comes back keeps its switch.
 */
export function switchTools(
  disabled: readonly string[],
  names: readonly string[],
  on: boolean,
): string[] {
  const changed = new Set(names);
  const kept = disabled.filter((name) => !changed.has(name));
  return on ? kept : [...kept, ...changed];
}

/**
 * The `installedMCPs` field that changes one entry and keeps every other field of it and every
 * other entry where it stands. The built-in server may have no stored entry yet.
 */
export function entryEdit(
  config: Partial<EdgeConfig>,
  serverId: string,
  change: Partial<InstalledMcp>,
): Pick<EdgeConfig, 'installedMCPs'> {
  const installed = config.installedMCPs ?? {};
  const old: InstalledMcp =
    installed[serverId] ??
    (serverId === BUILTIN_SERVER_ID
      ? { serverId, id: BUILTIN_INSTANCE_ID, command: 'builtin' }
      : { serverId });
  return { installedMCPs: { ...installed, [serverId]: { ...old, ...change } } };
}
