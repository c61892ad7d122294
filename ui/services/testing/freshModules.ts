import { vi } from 'vitest';

/**
 * Loads the services and stores anew, as a page load would, with the agent's address pointed at
 * a test peer. Module-wide state (flags, caches, the service singleton) starts fresh each time.
 */
export async function loadFreshPage(sidecarUrl: string) {
  vi.stubEnv('VITE_ORBITDESK_SIDECAR_URL', sidecarUrl);
  vi.resetModules();
  const [python, auth, hooks, edge, logs, deepLinks] = await Promise.all([
    import('../pythonService'),
    import('../../stores/authStore'),
    import('../../stores/authHooks'),
    import('../../stores/edgeConfigStore'),
    import('../../stores/mcpLogStore'),
    import('../deepLinks'),
  ]);
  return {
    PythonService: python.PythonService,
    useAuthStore: auth.useAuthStore,
    isAuthInProgress: auth.isAuthInProgress,
    SESSION_LIFETIME_MS: auth.SESSION_LIFETIME_MS,
    hooks,
    useEdgeConfigStore: edge.useEdgeConfigStore,
    useMcpLogStore: logs.useMcpLogStore,
    processDeepLinks: deepLinks.processDeepLinks,
  };
}

export type FreshPage = Awaited<ReturnType<typeof loadFreshPage>>;
