import type { McpInstance } from '../stores/edgeConfigStore';
import { BUILTIN_COMMAND, BUILTIN_INSTANCE_ID, BUILTIN_SERVER_ID } from '../stores/mcpInstances';
import { serverDisplay } from './serverDisplay';

export const ALL_CATEGORIES = 'All';
export const BUILTIN_CATEGORY = 'Built-in';

/** The server inside the agent, always shown first. */
export const BUILTIN_PSEUDO_INSTANCE: Readonly<McpInstance> = Object.freeze({
  id: BUILTIN_INSTANCE_ID,
  registryId: BUILTIN_SERVER_ID,
  serverId: BUILTIN_SERVER_ID,
  command: BUILTIN_COMMAND,
  args: [],
  env: {},
  installing: false,
});

/**
 * The candidates of the grid: the built-in pseudo-instance, then the installed servers. The
 * agent also lists its built-in server among them; that record is folded into the
 * pseudo-instance (its status, tools and last error) instead of giving a second built-in card.
 */
export function gridCandidates(instances: readonly McpInstance[]): McpInstance[] {
  const reported = instances.find((instance) => instance.serverId === BUILTIN_SERVER_ID);
  const builtin: McpInstance = reported
    ? {
        ...reported,
        id: BUILTIN_PSEUDO_INSTANCE.id,
        registryId: BUILTIN_SERVER_ID,
        serverId: BUILTIN_SERVER_ID,
        command: BUILTIN_COMMAND,
        args: [],
      }
    : { ...BUILTIN_PSEUDO_INSTANCE };
  return [builtin, ...instances.filter((instance) => instance.serverId !== BUILTIN_SERVER_ID)];
}

/** A grid candidate with what the category menu and the search box look at, worked out once. */
export interface SearchableCandidate {
  instance: McpInstance;
  category: string;
  /** Name, description and server id, lower-cased. */
  texts: string[];
}

/** The grid's candidates, ready to be filtered at every keystroke without looking up the catalog. */
export function searchableCandidates(instances: readonly McpInstance[]): SearchableCandidate[] {
  return gridCandidates(instances).map((instance) => {
    // What the card shows is what the search finds, a server's own name included.
    const { title, description, category } = serverDisplay(instance);
    return {
      instance,
      category,
      texts: [title, description, instance.serverId ?? ''].map((text) => text.toLowerCase()),
    };
  });
}

/** "All", "Built-in", then each installed server's category once, in order of appearance. */
export function candidateCategories(candidates: readonly SearchableCandidate[]): string[] {
  const categories = [ALL_CATEGORIES, BUILTIN_CATEGORY];
  for (const { category } of candidates) {
    if (!categories.includes(category)) categories.push(category);
  }
  return categories;
}

/** The candidates in the selected category whose name, description or id holds the search text. */
export function filterCandidates(
  candidates: readonly SearchableCandidate[],
  selectedCategory: string,
  searchTerm: string,
): McpInstance[] {
  const needle = searchTerm.toLowerCase();
  const shown: McpInstance[] = [];
  for (const { instance, category, texts } of candidates) {
    if (selectedCategory !== ALL_CATEGORIES && selectedCategory !== category) continue;
    if (needle && !texts.some((text) => text.includes(needle))) continue;
    shown.push(instance);
  }
  return shown;
}
