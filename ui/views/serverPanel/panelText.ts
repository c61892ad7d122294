import { redactForLog } from '../../services/secrets';
import type { McpInstance } from '../../stores/edgeConfigStore';
import { BUILTIN_SERVER_ID } from '../../stores/mcpInstances';
import { isRecord } from '../../stores/valueGuards';

/** "42 s", "5 min", "3 h 12 min", "2 d 4 h": how long a server has been running. */
export function uptimeText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} h ${minutes % 60} min`;
  return `${Math.floor(hours / 24)} d ${hours % 24} h`;
}

/**
 * How the server is launched, in one line, with the values of its variables, credential
 * arguments and the secret parts of URLs masked.
 */
export function launchLine(
  instance: Pick<McpInstance, 'serverId' | 'command' | 'args' | 'env'> & { url?: unknown },
): string {
  if (instance.serverId === BUILTIN_SERVER_ID) return 'Built into the agent';
  const shown = redactForLog({
    command: instance.command,
    args: instance.args,
    env: instance.env,
    url: instance.url,
  }) as { command?: unknown; args?: unknown; env?: unknown; url?: unknown };
  const words = [shown.command, ...(Array.isArray(shown.args) ? shown.args : [])]
    .filter((word): word is string => typeof word === 'string')
    .map((word) => (/[\s"']/.test(word) || word === '' ? JSON.stringify(word) : word));
  if (typeof shown.url === 'string') words.splice(0, words.length, shown.url);
  const variables = isRecord(shown.env)
    ? Object.entries(shown.env).map(([name, value]) => `${name}=${String(value)}`)
    : [];
  return [...variables, ...words].join(' ');
}

/** The restart count the agent recorded on the entry, if it keeps one. */
export function restartCount(entry: Record<string, unknown>): number | null {
  const count = entry.restartCount ?? entry.restarts;
  return typeof count === 'number' && Number.isInteger(count) && count >= 0 ? count : null;
}
