import { ORBITDESK_ENTRY, type AiClient } from './clientTable';
import { jsonServerMap, withJsonEntry, withoutJsonEntry } from './jsonEdits';
import { accessOf, orbitdeskEntry, type EndpointAccess } from './orbitdeskEntry';
import { tomlServerMap, withoutTomlEntry, withTomlEntry } from './tomlEdits';

// Every function here throws ConfigProblem for a file that does not parse in its format.

/** The client's server map as values. */
export function serverMapOf(client: AiClient, text: string): Record<string, unknown> {
  if (client.format === 'toml') return tomlServerMap(text, client.serversKey);
  return jsonServerMap(text, client.format === 'jsonc', client.serversKey);
}

/** The text with our entry pointing at `access` (added, or its value replaced). */
export function connectedText(client: AiClient, text: string, access: EndpointAccess): string {
  const entry = orbitdeskEntry(client, access);
  if (client.format === 'toml')
    return withTomlEntry(text, client.serversKey, ORBITDESK_ENTRY, entry);
  return withJsonEntry(text, client.format === 'jsonc', client.serversKey, ORBITDESK_ENTRY, entry);
}

/**
 * The text without our entry. `original` is the file as it was before the app first changed it
 * (null: it did not exist). When the text is just that original with our entry added, the
 * original comes back byte for byte; otherwise exactly our entry is taken out.
 */
export function disconnectedText(client: AiClient, text: string, original: string | null): string {
  const entry = serverMapOf(client, text)[ORBITDESK_ENTRY];
  if (entry === undefined) return text;
  const access = accessOf(client, entry);
  const base = original ?? '';
  if (access && !holdsOurEntry(client, base) && connectsTo(client, base, access) === text)
    return base;
  if (client.format === 'toml') return withoutTomlEntry(text, client.serversKey, ORBITDESK_ENTRY);
  return withoutJsonEntry(text, client.format === 'jsonc', client.serversKey, ORBITDESK_ENTRY);
}

function holdsOurEntry(client: AiClient, text: string): boolean {
  try {
    return serverMapOf(client, text)[ORBITDESK_ENTRY] !== undefined;
  } catch {
    return true;
  }
}

function connectsTo(client: AiClient, text: string, access: EndpointAccess): string | null {
  try {
    return connectedText(client, text, access);
  } catch {
    return null; // an original that does not parse is never given back this way
  }
}

export type Connection = 'connected' | 'outdated' | 'absent';

/** Whether our entry is there, and whether it points at this endpoint with this credential. */
export function connectionOf(client: AiClient, text: string, access: EndpointAccess): Connection {
  const entry = serverMapOf(client, text)[ORBITDESK_ENTRY];
  if (entry === undefined) return 'absent';
  const found = accessOf(client, entry);
  return found?.url === access.url && found.authorization === access.authorization
    ? 'connected'
    : 'outdated';
}
