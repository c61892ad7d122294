import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { PythonService } from '../services/pythonService';
import { captureConsole } from '../services/testing/consoleCapture';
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

/**
 * jsdom lays nothing out, so every element is 0 px high and the grid would draw no row: each
 * element gets the window's height instead (undone by vi.restoreAllMocks()).
 */
export function layOutAtWindowHeight(): void {
  vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(() => window.innerHeight);
}

export interface SignedInScreen {
  sidecar: ReturnType<typeof stubSidecar>;
  consoleSpies: ReturnType<typeof captureConsole>['spies'];
}

/**
 * Registers the set-up of tests that drive the main screen: page-load stores, a signed-in user,
 * the agent link stubbed, the console captured, a window-high layout. The returned handles
 * belong to the running test.
 */
export function signedInScreenTests(): SignedInScreen {
  const screen = {} as SignedInScreen;
  beforeEach(() => {
    resetStores();
    screen.sidecar = stubSidecar();
    screen.consoleSpies = captureConsole().spies;
    layOutAtWindowHeight();
    useAuthStore.setState({ user: signedInUser() });
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });
  return screen;
}
