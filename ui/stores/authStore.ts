import { create } from 'zustand';
import { getApiHost } from '../services/apiConfig';
import { createLogger } from '../services/logger';
import type { LoginResult } from '../services/protocol';
import { PythonService } from '../services/pythonService';
import { isMethodNotFound, SidecarStartError } from '../services/sidecarErrors';
import { removeStoredUser } from './userStorage';

const log = createLogger('auth-store');

/** A sign-in stays usable for seven days. */
export const SESSION_LIFETIME_MS = 10_080 * 60 * 1000;

export interface UserRecord {
  apiKey: string;
  name: string;
  isAuthenticated: boolean;
  lastLoginTime: number;
  apiUrl: string;
}

/** What `user` holds after a sign-out: no account, only the flag. */
export interface SignedOutUser {
  isAuthenticated: false;
  apiKey?: undefined;
  name?: undefined;
  lastLoginTime?: undefined;
  apiUrl?: undefined;
}

export const SIGNED_OUT: SignedOutUser = Object.freeze({ isAuthenticated: false as const });

export interface LoginRequest {
  apiKey: string;
  apiUrl?: string;
}

export interface AuthStore {
  user: UserRecord | SignedOutUser | null;
  error: string | null;
  isLoading: boolean;
  apiUrl: string | null;
  shouldAutoLogin: boolean;
  deeplinkApiKey: string | null;

  login(request: LoginRequest): Promise<void>;
  /** Signs out at once; resolves once the agent has answered (or failed to) its "logout". */
  logout(): Promise<void>;
  clearError(): void;
  initializeWithCachedAuth(record?: UserRecord | null): Promise<void>;
  isAuthenticated(): boolean;
  isSessionValid(): boolean;
  setApiUrl(apiUrl: string): void;
  setUser(user: UserRecord): void;
  setShouldAutoLogin(value: boolean): void;
  setDeeplinkApiKey(apiKey: string): void;
  clearDeeplinkApiKey(): void;
  setError(error: string): void;
  getCurrentUser(): UserRecord | SignedOutUser;
}

// Outside the store so that a second attempt in the same moment (double click, automatic
// sign-in racing a manual one) is dropped before it reaches the agent.
let authInProgress = false;

export function isAuthInProgress(): boolean {
  return authInProgress;
}

function failureText(failure: unknown): string {
  // An error response from the agent is a plain record, not an Error: it gets the generic text.
  return failure instanceof Error && failure.message ? failure.message : 'Login failed';
}

function readLoginResult(result: unknown): LoginResult {
  if (result === null || typeof result !== 'object') {
    throw new Error('Login failed');
  }
  return result as LoginResult;
}

/** Tells the agent the user signed out, so it stops serving that user; an older agent has no such method. */
async function tellAgentSignedOut(): Promise<void> {
  if (!PythonService.initialized) return;
  try {
    await PythonService.callPython('logout', {});
  } catch (failure) {
    if (isMethodNotFound(failure)) log.info('The agent has no "logout"; signed out here only');
    else log.warn('The agent did not take the sign-out:', failure);
  }
}

export const useAuthStore = create<AuthStore>()((set, get) => ({
  user: null,
  error: null,
  isLoading: false,
  apiUrl: null,
  shouldAutoLogin: false,
  deeplinkApiKey: null,

  async login({ apiKey, apiUrl }) {
    if (authInProgress) {
      log.info('Authentication already in progress, ignoring request');
      return;
    }
    authInProgress = true;
    set({ isLoading: true, error: null });
    try {
      await PythonService.initialize();
      const host = apiUrl || (await getApiHost());
      // Set before sending: the agent may push "auth_success" before it answers the request,
      // and the signed-in record must carry the host that was used.
      set({ apiUrl: host });
      const result = readLoginResult(await PythonService.login({ apiKey, apiUrl: host }));
      log.info(`Login request sent: ${result.status} - ${result.message}`);
    } catch (failure) {
      log.error('Login failed:', failure);
      set({ error: failureText(failure) });
    } finally {
      authInProgress = false;
      set({ isLoading: false });
    }
  },

  logout() {
    // Sent first, while the link is certainly there; the screen does not wait for the answer.
    const told = tellAgentSignedOut();
    const { apiUrl } = get();
    if (apiUrl) {
      try {
        removeStoredUser(apiUrl);
        log.info(`User data removed from storage for API URL: ${apiUrl}`);
      } catch (failure) {
        log.error('Failed to remove user from storage:', failure);
      }
    }
    PythonService.forgetCredentials();
    set({ user: SIGNED_OUT });
    log.info('User logged out');
    return told;
  },

  clearError: () => set({ error: null }),

  async initializeWithCachedAuth(record) {
    if (!record) {
      log.info('No valid cached session found');
      set({ user: SIGNED_OUT });
      return;
    }
    if (record.isAuthenticated !== true || !record.apiKey) {
      log.info('Invalid cached session (missing apiKey)');
      set({ user: SIGNED_OUT });
      return;
    }
    try {
      await PythonService.initialize();
      const host = get().apiUrl || record.apiUrl || (await getApiHost());
      await PythonService.login({ apiKey: record.apiKey, apiUrl: host });
      set({ user: record });
      log.info('Initialized with cached authentication');
    } catch (failure) {
      log.error('Failed to initialize with cached auth:', failure);
      // A refused agent start is no expired session: its text tells the user what to fix.
      const error =
        failure instanceof SidecarStartError
          ? failure.message
          : 'Session expired. Please log in again.';
      set({ user: SIGNED_OUT, error });
    }
  },

  isAuthenticated: () => get().user?.isAuthenticated === true,

  isSessionValid() {
    const { user } = get();
    if (user?.isAuthenticated !== true || !user.lastLoginTime) return false;
    return Date.now() - user.lastLoginTime < SESSION_LIFETIME_MS;
  },

  setApiUrl: (apiUrl) => set({ apiUrl }),
  setUser: (user) => set({ user }),
  setShouldAutoLogin: (value) => set({ shouldAutoLogin: value }),
  setDeeplinkApiKey: (apiKey) => set({ deeplinkApiKey: apiKey }),
  clearDeeplinkApiKey: () => set({ deeplinkApiKey: null }),
  setError: (error) => set({ error }),
  getCurrentUser: () => get().user ?? SIGNED_OUT,
}));
