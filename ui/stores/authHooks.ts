import { useEffect, useState } from 'react';
import { getApiHost } from '../services/apiConfig';
import { createLogger } from '../services/logger';
import type { AuthErrorPayload, AuthSuccessPayload } from '../services/protocol';
import { PythonService } from '../services/pythonService';
import { ShellBridge } from '../services/shellBridge';
import { useAuthStore, type UserRecord } from './authStore';
import { saveStoredUser } from './userStorage';

const log = createLogger('auth-hooks');

/** Signs the user in once the agent confirms the key. */
export async function handleAuthSuccess(
  payload: AuthSuccessPayload | null | undefined,
): Promise<void> {
  const apiKey = typeof payload?.apiKey === 'string' ? payload.apiKey : '';
  const name = typeof payload?.name === 'string' ? payload.name : '';
  const apiUrl = useAuthStore.getState().apiUrl || (await getApiHost());
  const user: UserRecord = {
    apiKey,
    name,
    isAuthenticated: true,
    lastLoginTime: Date.now(),
    apiUrl,
  };

  if (user.isAuthenticated && user.apiUrl && user.apiKey) {
    try {
      saveStoredUser(user);
      log.info(`User data saved to storage for API URL: ${apiUrl}`);
    } catch (failure) {
      log.error('Failed to save user to storage:', failure);
    }
  } else {
    log.warn('Cannot save user to storage: missing required fields (apiKey or apiUrl)');
  }
  log.info('User authenticated successfully');
  useAuthStore.getState().setUser(user);
}

export function handleAuthError(payload: AuthErrorPayload | null | undefined): void {
  // Only a text is shown; anything else the agent put there counts as no message.
  const message = payload?.message;
  const text =
    typeof message === 'string' && message !== ''
      ? message
      : 'Authentication failed without message';
  log.error('Authentication error:', text);
  useAuthStore.getState().setError(text);
}

/** Listens for the agent's verdict on a sign-in; returns the removal of both listeners. */
export function listenForAuthEvents(): () => void {
  const removeSuccess = PythonService.addEventListener('auth_success', (event) => {
    void handleAuthSuccess(event.payload);
  });
  const removeError = PythonService.addEventListener('auth_error', (event) => {
    handleAuthError(event.payload);
  });
  return () => {
    removeSuccess();
    removeError();
  };
}

/** For the sign-in screen: acts on sign-in events only while the screen is mounted. */
export function useAuthEvents(): void {
  const apiUrl = useAuthStore((state) => state.apiUrl);
  useEffect(() => listenForAuthEvents(), [apiUrl]);
}

export interface ApiConfig {
  apiUrl: string | null;
  setApiUrl(apiUrl: string): void;
  /** Empty until the shell has answered. */
  appVersion: string;
}

/** For the sign-in screen: resolves the API host on every mount and reads the app version. */
export function useApiConfig(): ApiConfig {
  const apiUrl = useAuthStore((state) => state.apiUrl);
  const setApiUrl = useAuthStore((state) => state.setApiUrl);
  const [appVersion, setAppVersion] = useState('');

  useEffect(() => {
    let mounted = true;
    void (async () => {
      const host = await getApiHost();
      if (!mounted) return;
      setApiUrl(host);
      const version = await ShellBridge.getAppVersion();
      if (mounted) setAppVersion(version);
    })();
    return () => {
      mounted = false;
    };
  }, [setApiUrl]);

  return { apiUrl, setApiUrl, appVersion };
}
