import type { EdgeConfig } from '../../services/protocol';
import { redactForLog } from '../../services/secrets';
import { BUILTIN_SERVER_ID } from '../../stores/mcpInstances';
import { saveEdit, type ServerEdit } from '../serverConfigEdits';
import { freeServerId, sameLaunch, type FoundServer } from './importServers';

/** A server offered for import: where it was found, and the id it would be installed under. */
export interface ImportCandidate {
  key: string;
  found: FoundServer;
  /** The id of an installed server with the same launch data, if any. */
  installedAs: string | null;
  proposedId: string;
}

/** The found servers with their state here; each new one proposed under a free id. */
export function importCandidates(
  config: Partial<EdgeConfig>,
  found: readonly FoundServer[],
): ImportCandidate[] {
  const launches = config.mcp_json?.mcpServers ?? {};
  const taken = new Set([
    BUILTIN_SERVER_ID,
    ...Object.keys(config.installedMCPs ?? {}),
    ...Object.keys(launches),
  ]);
  return found.map((server) => {
    const installedAs =
      Object.entries(launches).find(([, record]) => sameLaunch(server.launch, record))?.[0] ?? null;
    const proposedId = freeServerId(server.name, taken);
    if (!installedAs) taken.add(proposedId);
    return { key: `${server.clientId}/${server.name}`, found: server, installedAs, proposedId };
  });
}

/** Why these ids cannot be used, or null when every one is new, non-empty and distinct. */
export function idProblem(config: Partial<EdgeConfig>, ids: readonly string[]): string | null {
  const taken = new Set([
    BUILTIN_SERVER_ID,
    ...Object.keys(config.installedMCPs ?? {}),
    ...Object.keys(config.mcp_json?.mcpServers ?? {}),
  ]);
  const seen = new Set<string>();
  for (const id of ids) {
    if (id.trim() === '') return 'Every imported server needs an id.';
    if (taken.has(id)) return `A server with the id "${id}" is installed already.`;
    if (seen.has(id)) return `Two servers would get the id "${id}".`;
    seen.add(id);
  }
  return null;
}

/** The edit that installs the chosen servers, as the settings dialog's save would one by one. */
export function importEdit(
  config: Partial<EdgeConfig>,
  chosen: readonly { id: string; found: FoundServer }[],
): ServerEdit {
  let current: Partial<EdgeConfig> = config;
  for (const { id, found } of chosen) {
    current = { ...current, ...saveEdit(current, { id, serverId: id, ...found.launch }, true) };
  }
  return { mcp_json: current.mcp_json ?? {}, installedMCPs: current.installedMCPs ?? {} };
}

/** The launch as the list shows it: credentials and secret parts of URLs hidden. */
export function shownLaunch(launch: FoundServer['launch']): string {
  const masked = redactForLog({ args: launch.args, env: launch.env }) as {
    args: string[];
    env: Record<string, string>;
  };
  const env = Object.entries(masked.env).map(([name, value]) => `${name}=${value}`);
  return [...env, launch.command, ...masked.args].join(' ');
}
