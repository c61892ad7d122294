/** Keeps API keys and server credentials out of log lines. */

const KEY_PREVIEW_LENGTH = 8;

/** The only form in which a key may appear in a log line: its first eight characters and "...". */
export function maskSecret(secret: string): string {
  return `${secret.slice(0, KEY_PREVIEW_LENGTH)}...`;
}

const HIDDEN = '***';
const API_KEY_FIELD = /^api[-_]?key$/i;
/** Names of fields, flags and parameters whose value is taken for a credential. */
const SECRET_NAME = /key|token|secret|password|auth/i;
// MCP server environments commonly carry access tokens, so their values are never logged.
const ENV_FIELD = 'env';
const ARGS_FIELD = 'args';
// Records pushed by the agent are at most 64 levels deep; anything deeper is not shown at all,
// so that no value escapes the masking below.
const MAX_DEPTH = 64;
const TOO_DEEP = '[nested too deeply]';

const URL_START = /^[a-z][a-z0-9+.-]*:\/\//i;
// Generated access keys in an endpoint's path: long runs mixing letters and digits.
const KEY_LIKE_SEGMENT = /^(?=.*[a-z])(?=.*\d)[^/]{16,}$/i;

function hideQuery(query: string): string {
  return query
    .split('&')
    .map((part) => {
      const equals = part.indexOf('=');
      return equals < 0 ? HIDDEN : `${part.slice(0, equals)}=${HIDDEN}`;
    })
    .join('&');
}

/**
 * A URL fit for the log: parameter values, user information, fragment and key-like path
 * segments hidden. Text that is not a URL comes back unchanged.
 */
function maskUrl(text: string): string {
  if (!URL_START.test(text)) return text;
  const schemeEnd = text.indexOf('://') + 3;
  const scheme = text.slice(0, schemeEnd);
  let rest = text.slice(schemeEnd);
  const hashAt = rest.indexOf('#');
  const hash = hashAt < 0 ? '' : `#${HIDDEN}`;
  if (hashAt >= 0) rest = rest.slice(0, hashAt);
  const queryAt = rest.indexOf('?');
  const query = queryAt < 0 ? '' : `?${hideQuery(rest.slice(queryAt + 1))}`;
  if (queryAt >= 0) rest = rest.slice(0, queryAt);
  const slashAt = rest.indexOf('/');
  let authority = slashAt < 0 ? rest : rest.slice(0, slashAt);
  const path = slashAt < 0 ? '' : rest.slice(slashAt);
  const userAt = authority.lastIndexOf('@');
  if (userAt >= 0) authority = `${HIDDEN}@${authority.slice(userAt + 1)}`;
  const maskedPath = path
    .split('/')
    .map((segment) => (KEY_LIKE_SEGMENT.test(segment) ? HIDDEN : segment))
    .join('/');
  return scheme + authority + maskedPath + query + hash;
}

/** A flag such as --key whose value is the next argument (--key=VALUE carries its own). */
function isSecretFlag(arg: unknown): boolean {
  return (
    typeof arg === 'string' && arg.startsWith('-') && !arg.includes('=') && SECRET_NAME.test(arg)
  );
}

/**
 * Server arguments fit for the log: the value after a credential flag (--key VALUE), the value
 * of a credential assignment (--token=VALUE, API_KEY=VALUE) and the secret parts of URLs hidden.
 */
function maskServerArguments(args: readonly unknown[]): unknown[] {
  return args.map((arg, index) => {
    if (typeof arg !== 'string') return arg;
    if (index > 0 && isSecretFlag(args[index - 1])) return HIDDEN;
    const equals = arg.indexOf('=');
    if (equals > 0 && !URL_START.test(arg)) {
      const name = arg.slice(0, equals);
      const value = arg.slice(equals + 1);
      return `${name}=${SECRET_NAME.test(name) ? HIDDEN : maskUrl(value)}`;
    }
    return maskUrl(arg);
  });
}

function hideValues(record: object): Record<string, string> {
  return Object.fromEntries(Object.keys(record).map((name) => [name, HIDDEN]));
}

/** The masked form of one field of a record at `depth` (see redactForLog). */
function redactField(field: string, item: unknown, depth: number): unknown {
  if (typeof item === 'string' && API_KEY_FIELD.test(field)) return maskSecret(item);
  if (typeof item === 'string' && SECRET_NAME.test(field)) return HIDDEN;
  if (field === ENV_FIELD && item !== null && typeof item === 'object') return hideValues(item);
  if (field === ARGS_FIELD && Array.isArray(item) && depth + 1 < MAX_DEPTH)
    return maskServerArguments(item).map((arg) =>
      typeof arg === 'string' ? arg : redactForLog(arg, depth + 2),
    );
  return redactForLog(item, depth + 1);
}

function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/**
 * A copy of a value fit for the console: API keys shortened, other credential fields, server
 * environments and credential arguments hidden, URLs without their secret parts.
 */
export function redactForLog(value: unknown, depth = 0): unknown {
  if (typeof value === 'string') return maskUrl(value);
  if (value === null || typeof value !== 'object') return value;
  if (depth >= MAX_DEPTH) return TOO_DEEP;
  if (Array.isArray(value)) return value.map((item) => redactForLog(item, depth + 1));
  const copy: Record<string, unknown> = {};
  for (const [field, item] of Object.entries(value)) copy[field] = redactField(field, item, depth);
  return copy;
}

export interface StepwiseRedaction {
  /** The copy being built; whole once `step` has answered true. */
  readonly copy: unknown;
  /** Masks on while `goOn` allows (asked every few fields); answers whether the copy is whole. */
  step(goOn: () => boolean): boolean;
}

// Fields masked between two questions whether to go on.
const FIELDS_PER_CHECK = 32;

/**
 * The same copy as redactForLog builds, made a few fields at a time, so that masking a record of
 * thousands of fields can be spread over several tasks.
 */
export function redactStepwise(value: unknown): StepwiseRedaction {
  if (!isPlainRecord(value)) {
    const copy = redactForLog(value);
    return { copy, step: () => true };
  }
  // Each piece of work: the field of `target` to fill with the masked `item`, found at `depth`.
  interface Work {
    target: Record<string, unknown>;
    field: string;
    item: unknown;
    depth: number;
  }
  const copy: Record<string, unknown> = {};
  const work: Work[] = [];
  // Pushed last field first: a record's fields are then filled in their order.
  const pushFields = (target: Record<string, unknown>, record: object, depth: number) => {
    const fields = Object.entries(record);
    for (let index = fields.length - 1; index >= 0; index -= 1) {
      const [field, item] = fields[index];
      work.push({ target, field, item, depth });
    }
  };
  pushFields(copy, value, 0);
  return {
    copy,
    step(goOn) {
      while (work.length > 0) {
        for (let done = 0; done < FIELDS_PER_CHECK && work.length > 0; done += 1) {
          const { target, field, item, depth } = work.pop() as Work;
          // A record under an ordinary field is masked field by field as well.
          if (isPlainRecord(item) && field !== ENV_FIELD && depth + 1 < MAX_DEPTH) {
            const inner: Record<string, unknown> = {};
            target[field] = inner;
            pushFields(inner, item, depth + 1);
          } else {
            target[field] = redactField(field, item, depth);
          }
        }
        if (!goOn()) return work.length === 0;
      }
      return true;
    },
  };
}

const DEEP_LINK_KEY = /(orbitdeskedge:\/\/[^\s]*?apikey\/+)([^/?#\s]+)/gi;

/** Shortens the key of every deep link found in a text (for logging launch arguments). */
export function maskDeepLinkKeys(text: string): string {
  return text.replace(
    DEEP_LINK_KEY,
    (_match, prefix: string, key: string) => prefix + maskSecret(key),
  );
}

const SECRET_FIELD_IN_TEXT = /("([^"]*(?:key|token|secret|password|auth)[^"]*)"\s*:\s*")([^"]*)/gi;
const ENV_BLOCK_IN_TEXT = /("env"\s*:\s*\{)([^}]*)/gi;
const ENV_VALUE_IN_TEXT = /("[^"]*"\s*:\s*")([^"]*)/g;
const FLAG_VALUE_IN_TEXT = /("-[^"=]*(?:key|token|secret|password|auth)[^"=]*"\s*,\s*")([^"]*)/gi;
const URL_QUERY_IN_TEXT = /(\b[a-z][a-z0-9+.-]*:\/\/[^"\s?#]*\?)([^"\s]*)/gi;

/**
 * Raw JSON text fit for the log, even text that does not parse: "apiKey" values shortened, other
 * credential fields, environment values, credential arguments and URL queries hidden.
 */
export function maskKeyFieldsInText(text: string): string {
  return text
    .replace(
      ENV_BLOCK_IN_TEXT,
      (_match, open: string, body: string) =>
        open + body.replace(ENV_VALUE_IN_TEXT, (_m, name: string) => name + HIDDEN),
    )
    .replace(FLAG_VALUE_IN_TEXT, (_match, flag: string) => flag + HIDDEN)
    .replace(URL_QUERY_IN_TEXT, (_match, url: string) => url + HIDDEN)
    .replace(SECRET_FIELD_IN_TEXT, (_match, prefix: string, field: string, value: string) =>
      API_KEY_FIELD.test(field) ? prefix + maskSecret(value) : prefix + HIDDEN,
    );
}
