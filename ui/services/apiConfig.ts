import { createLogger } from './logger';
import { ShellBridge } from './shellBridge';

const log = createLogger('api-config');

/** The hosted service's API host, used when ORBITDESK_HOST is not set. Build-time setting. */
export const DEFAULT_API_HOST: string =
  import.meta.env.VITE_ORBITDESK_API_HOST || 'api.orbitdesk.app';

/** The hosted service's domain name (the sign-in screen hides the host line for it). */
export const SERVICE_DOMAIN: string =
  import.meta.env.VITE_ORBITDESK_SERVICE_DOMAIN || 'orbitdesk.app';

export const API_HOST_ENV_VAR = 'ORBITDESK_HOST';

// Only a host actually found in the environment is kept; the default is re-checked each time.
let cachedHost: string | null = null;

export async function getApiHost(): Promise<string> {
  if (cachedHost) return cachedHost;
  try {
    const host = await ShellBridge.getEnvVar(API_HOST_ENV_VAR);
    cachedHost = host || null;
    if (host) {
      log.info('Using API host from environment variable:', host);
      return host;
    }
  } catch (failure) {
    log.warn(`Failed to read ${API_HOST_ENV_VAR} environment variable:`, failure);
  }
  return DEFAULT_API_HOST;
}
