import type { CatalogEntry } from './catalogTypes';
import { serverCatalog } from './serverCatalog';

const GITHUB_PREFIX = 'github:';

function launchKey(command: string, args: readonly string[] | undefined): string {
  const normalised = (args ?? []).map((arg) =>
    arg.startsWith(GITHUB_PREFIX) ? arg.slice(GITHUB_PREFIX.length) : arg,
  );
  return `${command}|${normalised.join('|')}`;
}

// The catalog never changes while the page runs, so its keys are computed once.
const entriesByLaunchKey = new Map<string, CatalogEntry>();
for (const entry of serverCatalog) {
  const key = launchKey(entry.command, entry.args);
  if (!entriesByLaunchKey.has(key)) entriesByLaunchKey.set(key, entry);
}

/** The entry with this registry id, or undefined (also for an empty id). */
export function findCatalogEntry(registryId: string | null | undefined): CatalogEntry | undefined {
  if (!registryId) return undefined;
  return serverCatalog.find((entry) => entry.registryId === registryId);
}

/**
 * The first entry started by exactly this command and these arguments ("github:" prefixes
 * aside), whatever the server's own id; undefined when none is.
 */
export function matchCatalogEntry(
  command: string,
  args: readonly string[] | undefined,
): CatalogEntry | undefined {
  return entriesByLaunchKey.get(launchKey(command, args));
}
