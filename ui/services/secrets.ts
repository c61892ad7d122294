/** Keeps API keys and server credentials out of log lines. */

const KEY_PREVIEW_LENGTH = 8;

/** The only form in which a key may appear in a log line: its first eight characters and "...". */
export function maskSecret(secret: string): string {
  return `${secret.slice(0, KEY_PREVIEW_LENGTH)}...`;
}

const SECRET_FIELD = /^api[-_]?key$/i;
// MCP server environments commonly carry access tokens, so their values are never logged.
const ENV_FIELD = 'env';
const MAX_DEPTH = 8;

/** A copy of a value fit for the console: key fields shortened, environment values hidden. */
export function redactForLog(value: unknown, depth = 0): unknown {
  if (value === null || typeof value !== 'object' || depth > MAX_DEPTH) return value;
  if (Array.isArray(value)) return value.map((item) => redactForLog(item, depth + 1));
  const copy: Record<string, unknown> = {};
  for (const [field, item] of Object.entries(value)) {
    if (SECRET_FIELD.test(field) && typeof item === 'string') copy[field] = maskSecret(item);
    else if (field === ENV_FIELD && item !== null && typeof item === 'object')
      copy[field] = hideValues(item);
    else copy[field] = redactForLog(item, depth + 1);
  }
  return copy;
}

function hideValues(record: object): Record<string, string> {
  return Object.fromEntries(Object.keys(record).map((name) => [name, '***']));
}

const DEEP_LINK_KEY = /(orbitdeskedge:\/\/[^\s]*?apikey\/+)([^/?#\s]+)/gi;

/** Shortens the key of every deep link found in a text (for logging launch arguments). */
export function maskDeepLinkKeys(text: string): string {
  return text.replace(
    DEEP_LINK_KEY,
    (_match, prefix: string, key: string) => prefix + maskSecret(key),
  );
}

const KEY_FIELD_IN_TEXT = /("api[-_]?key"\s*:\s*")([^"]*)/gi;

/** Shortens the value of every "apiKey" field in raw JSON text, even text that does not parse. */
export function maskKeyFieldsInText(text: string): string {
  return text.replace(
    KEY_FIELD_IN_TEXT,
    (_match, prefix: string, key: string) => prefix + maskSecret(key),
  );
}
