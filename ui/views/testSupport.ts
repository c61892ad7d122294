import { vi } from 'vitest';
import { PythonService } from '../services/pythonService';
import { useAuthStore, type UserRecord } from '../stores/authStore';
import {
  DEFAULT_EDGE_CONFIG,
  useEdgeConfigStore,
  type EdgeConfig,
} from '../stores/edgeConfigStore';

const initialAuth = useAuthStore.getState();

/** Puts the real stores back to their page-load state between tests. */
export function resetStores(): void {
  useAuthStore.setState(initialAuth, true);
  useEdgeConfigStore.getState().setConfig({ ...DEFAULT_EDGE_CONFIG });
  localStorage.clear();
}

/**
 * Replaces the agent link at the service boundary: no socket is opened, requests resolve with
 * what the test gives them.
 */
export function stubSidecar() {
  return {
    initialize: vi.spyOn(PythonService, 'initialize').mockResolvedValue(undefined),
    login: vi
      .spyOn(PythonService, 'login')
      .mockResolvedValue({ status: 'success', message: 'Login request sent' }),
    callPython: vi.spyOn(PythonService, 'callPython').mockResolvedValue({}),
    refreshMCPConfig: vi.spyOn(PythonService, 'refreshMCPConfig').mockResolvedValue({}),
  };
}

export function signedInUser(overrides: Partial<UserRecord> = {}): UserRecord {
  return {
    apiKey: 'key-0123456789',
    name: 'Ada',
    isAuthenticated: true,
    lastLoginTime: Date.now(),
    apiUrl: 'api.example.test',
    ...overrides,
  };
}

export function edgeConfig(overrides: Partial<EdgeConfig> = {}): EdgeConfig {
  return { ...DEFAULT_EDGE_CONFIG, ...overrides };
}
