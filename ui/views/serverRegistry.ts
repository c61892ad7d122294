import type { McpInstance } from '../stores/edgeConfigStore';
import { BUILTIN_SERVER_ID } from '../stores/mcpInstances';
import { findCatalogEntry } from './catalog/catalogLookup';
import type { CatalogEntry } from './catalog/catalogTypes';
import { serverCatalog } from './catalog/serverCatalog';
import { ALL_CATEGORIES } from './instanceFilter';

export const OTHER_CATEGORY = 'Other';

/**
 * The catalog entries still installable: an entry installed under its own registry id leaves
 * the list, one installed under another id stays, so it can be installed several times.
 */
export function availableCatalogEntries(instances: readonly McpInstance[]): CatalogEntry[] {
  const excluded = new Set([BUILTIN_SERVER_ID]);
  for (const instance of instances) {
    excluded.add(instance.serverId);
    if (instance.registryId) excluded.add(instance.registryId);
  }
  return serverCatalog.filter((entry) => !excluded.has(entry.registryId));
}

/** "All", then each category of the offered entries once, in order of first appearance. */
export function browserCategories(servers: readonly CatalogEntry[]): string[] {
  const categories = [ALL_CATEGORIES];
  for (const entry of servers) {
    const own = findCatalogEntry(entry.registryId) ? entry.category : [OTHER_CATEGORY];
    for (const category of own ?? [OTHER_CATEGORY]) {
      if (!categories.includes(category)) categories.push(category);
    }
  }
  return categories;
}

/** The offered entries, built-in server aside, in the category and matching the search text. */
export function browserEntries(
  servers: readonly CatalogEntry[],
  selectedCategory: string,
  searchText: string,
): CatalogEntry[] {
  const needle = searchText.toLowerCase();
  return servers.filter((entry) => {
    if (entry.registryId === BUILTIN_SERVER_ID) return false;
    if (selectedCategory !== ALL_CATEGORIES && !(entry.category ?? []).includes(selectedCategory))
      return false;
    const name = (entry.name || entry.registryId).toLowerCase();
    return name.includes(needle) || (entry.description ?? '').toLowerCase().includes(needle);
  });
}

export const CUSTOM_SERVER_ID = 'custom-server';

/** A server id made of the user's search text: lower case, runs of other characters as "-". */
export function suggestedServerId(searchText: string): string {
  const id = searchText
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9-]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return id || CUSTOM_SERVER_ID;
}

/** What installing a server the catalog lacks starts from: an id to keep or change, no command. */
export function customServerEntry(searchText: string): Partial<CatalogEntry> {
  return { registryId: suggestedServerId(searchText), command: '', args: [], env: {} };
}

const PLATFORM_NAMES: Record<string, string> = {
  macos: 'macOS',
  linux: 'Linux',
  windows: 'Windows',
};

/**
 * Why the entry cannot be installed on this computer, or null when it can. `platform` is the
 * shell's name of the running system; null while it is not known yet.
 */
export function installBlock(
  entry: Pick<CatalogEntry, 'unavailableReason' | 'platforms'>,
  platform: string | null,
): string | null {
  if (entry.unavailableReason) return entry.unavailableReason;
  const { platforms } = entry;
  if (!platforms || (platform !== null && platforms.includes(platform))) return null;
  return `Runs only on ${platforms.map((name) => PLATFORM_NAMES[name] ?? name).join(', ')}`;
}
