import { MCP_REMOTE_PACKAGE } from '../mcpRemote';
import type { AiClient } from './clientTable';

/** Where the endpoint is and the header value that lets a client in. */
export interface EndpointAccess {
  url: string;
  authorization: string;
}

export const bearer = (token: string) => `Bearer ${token}`;

// Some clients split arguments at spaces: a header's value, which has one, comes from the
// environment instead.
const AUTH_ENV = 'AUTH_HEADER';

/** An mcp-remote launch that reaches `url` with these headers, each value in a variable. */
export function mcpRemoteLaunch(url: string, headers: Record<string, string>) {
  const args = ['-y', MCP_REMOTE_PACKAGE, url];
  const env: Record<string, string> = {};
  for (const [name, value] of Object.entries(headers)) {
    const variable =
      name.toLowerCase() === 'authorization'
        ? AUTH_ENV
        : `HEADER_${name.toUpperCase().replace(/[^A-Z0-9]/g, '_')}`;
    args.push('--header', `${name}:\${${variable}}`);
    env[variable] = value;
  }
  return { command: 'npx', args, env };
}

/** The entry that connects `client` to the endpoint, in that client's own format. */
export function orbitdeskEntry(client: AiClient, access: EndpointAccess): Record<string, unknown> {
  const headers = { Authorization: access.authorization };
  if (!client.remote) return mcpRemoteLaunch(access.url, headers);
  const { type, url, headers: headersField } = client.remote;
  return { ...(type ? { type } : {}), [url]: access.url, [headersField]: headers };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

const URL_FIELDS = ['url', 'serverUrl', 'httpUrl'];
const HEADER_FIELDS = ['headers', 'http_headers'];

/** The URL and headers of a remote entry (in the client's fields, else the common ones). */
export function remoteOf(
  client: AiClient,
  entry: unknown,
): { url: string; headers: Record<string, string> } | null {
  if (!isRecord(entry)) return null;
  const urlField = [client.remote?.url, ...URL_FIELDS].find(
    (field) => field && typeof entry[field] === 'string',
  );
  if (!urlField) return null;
  const headerField = [client.remote?.headers, ...HEADER_FIELDS].find(
    (field) => field && isRecord(entry[field]),
  );
  const headers: Record<string, string> = {};
  const given = headerField ? (entry[headerField] as Record<string, unknown>) : {};
  for (const [name, value] of Object.entries(given)) {
    if (typeof value === 'string') headers[name] = value;
  }
  return { url: entry[urlField] as string, headers };
}

/** The endpoint and credential an entry of ours points at, or null when it is not ours. */
export function accessOf(client: AiClient, entry: unknown): EndpointAccess | null {
  if (!isRecord(entry)) return null;
  if (!client.remote) {
    const args = Array.isArray(entry.args) ? entry.args : [];
    const url = args.find((arg): arg is string => typeof arg === 'string' && /^https?:/.test(arg));
    const env = isRecord(entry.env) ? entry.env : {};
    const authorization = env[AUTH_ENV];
    if (!url || typeof authorization !== 'string') return null;
    return { url, authorization };
  }
  const remote = remoteOf(client, entry);
  if (!remote) return null;
  const header = Object.entries(remote.headers).find(
    ([name]) => name.toLowerCase() === 'authorization',
  );
  return header ? { url: remote.url, authorization: header[1] } : null;
}
