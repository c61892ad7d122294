import type { McpLaunchRecord } from '../../services/protocol';
import { ORBITDESK_ENTRY, type AiClient } from './clientTable';
import { mcpRemoteLaunch, remoteOf } from './orbitdeskEntry';

/** A server found in a client's file, with the launch record it is installed with here. */
export interface FoundServer {
  clientId: string;
  name: string;
  /** Remote entries run through mcp-remote until the agent reaches remote servers itself. */
  kind: 'stdio' | 'remote';
  launch: Required<Pick<McpLaunchRecord, 'command' | 'args' | 'env'>>;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

const strings = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];

function stringMap(value: unknown): Record<string, string> {
  if (!isRecord(value)) return {};
  return Object.fromEntries(
    Object.entries(value).filter((pair): pair is [string, string] => typeof pair[1] === 'string'),
  );
}

/** The stdio launch of an entry: command, args, env (also Zed's older `command: {path, ...}`). */
function stdioLaunch(entry: Record<string, unknown>): FoundServer['launch'] | null {
  const command = entry.command;
  if (typeof command === 'string' && command !== '') {
    return { command, args: strings(entry.args), env: stringMap(entry.env) };
  }
  if (isRecord(command) && typeof command.path === 'string' && command.path !== '') {
    return { command: command.path, args: strings(command.args), env: stringMap(command.env) };
  }
  return null;
}

/** The servers of one client's map (as serverMapOf reads it), ours left out. */
export function serversOf(client: AiClient, servers: Record<string, unknown>): FoundServer[] {
  const found: FoundServer[] = [];
  for (const [name, entry] of Object.entries(servers)) {
    if (name === ORBITDESK_ENTRY || !isRecord(entry)) continue;
    const stdio = stdioLaunch(entry);
    if (stdio) {
      found.push({ clientId: client.id, name, kind: 'stdio', launch: stdio });
      continue;
    }
    const remote = remoteOf(client, entry);
    if (remote) {
      found.push({
        clientId: client.id,
        name,
        kind: 'remote',
        launch: mcpRemoteLaunch(remote.url, remote.headers),
      });
    }
  }
  return found;
}

function sameStrings(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((item, index) => item === b[index]);
}

/** Whether a launch record starts the same process as `launch`. */
export function sameLaunch(launch: FoundServer['launch'], record: McpLaunchRecord | undefined) {
  if (!record || record.command !== launch.command) return false;
  if (!sameStrings(record.args ?? [], launch.args)) return false;
  const env = record.env ?? {};
  const names = Object.keys(launch.env);
  return (
    names.length === Object.keys(env).length &&
    names.every((name) => env[name] === launch.env[name])
  );
}

/** `wanted`, or with the first suffix "-2", "-3"... that no id in `taken` has. */
export function freeServerId(wanted: string, taken: ReadonlySet<string>): string {
  if (!taken.has(wanted)) return wanted;
  for (let suffix = 2; ; suffix += 1) {
    const candidate = `${wanted}-${suffix}`;
    if (!taken.has(candidate)) return candidate;
  }
}
