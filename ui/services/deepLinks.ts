import { useAuthStore } from '../stores/authStore';
import { createLogger } from './logger';
import { maskDeepLinkKeys, maskSecret } from './secrets';
import { ShellBridge } from './shellBridge';

const log = createLogger('deep-link');

export const DEEP_LINK_PREFIX = 'orbitdeskedge://';

/** URL schemes are case-insensitive, so ORBITDESKEDGE://… is a sign-in link as well. */
export function isDeepLink(arg: string): boolean {
  return arg.slice(0, DEEP_LINK_PREFIX.length).toLowerCase() === DEEP_LINK_PREFIX;
}

interface KeyLink {
  url: URL;
  /** Position of the key among the path's non-empty segments. */
  keyIndex: number;
  segment: string;
}

/** Throws on a link the URL parser rejects; null when the link is of neither accepted form. */
function parseKeyLink(link: string): KeyLink | null {
  const url = new URL(link);
  const segments = url.pathname.split('/').filter((segment) => segment !== '');
  let keyIndex = -1;
  if (url.hostname === 'auth' && segments[0] === 'apikey') keyIndex = 1;
  else if (segments[0] === 'auth' && segments[1] === 'apikey') keyIndex = 2;
  const segment = segments[keyIndex];
  return segment ? { url, keyIndex, segment } : null;
}

/**
 * The raw key segment of a sign-in link, or null when the link is of neither accepted form:
 * orbitdeskedge://auth/apikey/KEY (host form) or orbitdeskedge://ANY/auth/apikey/KEY (path form).
 */
export function deepLinkKeySegment(link: string): string | null {
  return parseKeyLink(link)?.segment ?? null;
}

/** The link as the parser read it, with the key segment it found cut to its preview. */
function withMaskedKey({ url, keyIndex, segment }: KeyLink): string {
  let seen = -1;
  const path = url.pathname
    .split('/')
    .map((part) => (part !== '' && ++seen === keyIndex ? maskSecret(segment) : part))
    .join('/');
  return `${url.protocol}//${url.host}${path}${url.search}${url.hash}`;
}

const KEY_ROUTE = /apikey\/+/i;

/** For a link the parser cannot read: everything after the key route may be the key. */
function withTailMasked(link: string): string {
  const route = KEY_ROUTE.exec(link);
  if (!route) return link;
  const keyStart = route.index + route[0].length;
  return link.slice(0, keyStart) + maskSecret(link.slice(keyStart));
}

/** A launch argument fit for the log: the key of a sign-in link inside it shows its start only. */
export function maskDeepLinkArgument(arg: string): string {
  const start = arg.toLowerCase().indexOf(DEEP_LINK_PREFIX);
  if (start < 0) return arg;
  const link = arg.slice(start);
  let found: KeyLink | null = null;
  try {
    found = parseKeyLink(link);
  } catch {
    // Unreadable for the parser; masked by its text below.
  }
  return arg.slice(0, start) + (found ? withMaskedKey(found) : withTailMasked(link));
}

function describe(failure: unknown, link?: string): string {
  // Only the failure's kind and text: some URL parsers attach the whole input to the error.
  let text = failure instanceof Error ? `${failure.name}: ${failure.message}` : String(failure);
  if (link) text = text.split(link).join(maskDeepLinkArgument(link));
  return maskDeepLinkKeys(text);
}

/**
 * Takes an API key from an orbitdeskedge:// launch argument and asks the sign-in screen to sign
 * in with it. Always fulfils; with several key-carrying links the last one wins.
 */
export async function processDeepLinks(): Promise<void> {
  try {
    const args: unknown = await ShellBridge.getCliArgs();
    if (!Array.isArray(args)) throw new TypeError('Launch arguments are not a list');
    log.info(
      'Args:',
      args.map((arg) => (typeof arg === 'string' ? maskDeepLinkArgument(arg) : arg)),
    );

    const links = args.filter((arg): arg is string => typeof arg === 'string' && isDeepLink(arg));
    for (const link of links) {
      try {
        const segment = deepLinkKeySegment(link);
        if (!segment) continue;
        const apiKey = decodeURIComponent(segment);
        log.info(`Deep link API key detected: ${maskSecret(segment)}`);
        const auth = useAuthStore.getState();
        auth.setDeeplinkApiKey(apiKey);
        auth.setShouldAutoLogin(true);
        log.info('Auto-login enabled with deeplink API key');
      } catch (failure) {
        log.error('Invalid deep link URL format:', describe(failure, link));
      }
    }
  } catch (failure) {
    log.error('Error processing deep links:', describe(failure));
  }
}
