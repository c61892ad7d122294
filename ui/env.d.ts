/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_ORBITDESK_API_HOST?: string;
  readonly VITE_ORBITDESK_SERVICE_DOMAIN?: string;
  readonly VITE_ORBITDESK_SIDECAR_URL?: string;
  /** Access key of the Smithery account that runs the weather server. */
  readonly VITE_SMITHERY_WEATHER_KEY?: string;
  /** Profile name on that Smithery account. */
  readonly VITE_SMITHERY_WEATHER_PROFILE?: string;
}
