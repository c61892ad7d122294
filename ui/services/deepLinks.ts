import { useAuthStore } from '../stores/authStore';
import { createLogger } from './logger';
import { maskDeepLinkKeys, maskSecret } from './secrets';
import { ShellBridge } from './shellBridge';

const log = createLogger('deep-link');

export const DEEP_LINK_PREFIX = 'orbitdeskedge://';

/**
 * The raw key segment of a sign-in link, or null when the link is of neither accepted form:
 * orbitdeskedge://auth/apikey/KEY (host form) or orbitdeskedge://ANY/auth/apikey/KEY (path form).
 */
export function deepLinkKeySegment(link: string): string | null {
  const url = new URL(link);
  const segments = url.pathname.split('/').filter((segment) => segment !== '');
  if (url.hostname === 'auth' && segments[0] === 'apikey') return segments[1] || null;
  if (segments[0] === 'auth' && segments[1] === 'apikey') return segments[2] || null;
  return null;
}

function describe(failure: unknown): string {
  // Only the failure's kind and text: some URL parsers attach the whole input to the error.
  if (failure instanceof Error) return maskDeepLinkKeys(`${failure.name}: ${failure.message}`);
  return maskDeepLinkKeys(String(failure));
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
      args.map((arg) => (typeof arg === 'string' ? maskDeepLinkKeys(arg) : arg)),
    );

    const links = args.filter(
      (arg): arg is string => typeof arg === 'string' && arg.startsWith(DEEP_LINK_PREFIX),
    );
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
        log.error('Invalid deep link URL format:', describe(failure));
      }
    }
  } catch (failure) {
    log.error('Error processing deep links:', describe(failure));
  }
}
