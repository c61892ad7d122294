import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Eye, EyeOff } from 'lucide-react';
import { createLogger } from '../services/logger';
import { SERVICE_DOMAIN } from '../services/apiConfig';
import { useAuthStore } from '../stores/authStore';
import { useApiConfig, useAuthEvents } from '../stores/authHooks';
import { maskSecret } from '../services/secrets';
import styles from './LoginForm.module.css';

const log = createLogger('login-form');

const HOST_REVEAL_CLICKS = 7;
const AUTO_LOGIN_DELAY_MS = 500;

interface HostReveal {
  clicks: number;
  shown: boolean;
}

export function LoginForm() {
  const isLoading = useAuthStore((s) => s.isLoading);
  const error = useAuthStore((s) => s.error);
  const shouldAutoLogin = useAuthStore((s) => s.shouldAutoLogin);
  const { apiUrl, setApiUrl, appVersion } = useApiConfig();
  useAuthEvents();

  const [apiKey, setApiKey] = useState(() => useAuthStore.getState().deeplinkApiKey ?? '');
  const [keyShown, setKeyShown] = useState(false);
  const [host, setHost] = useState<HostReveal>({ clicks: 0, shown: false });

  // Read at submission time, so the delayed automatic start sends the field as it is then.
  const latest = useRef({ apiKey, hostFieldShown: host.shown });
  latest.current = { apiKey, hostFieldShown: host.shown };
  const mounted = useRef(false);

  const submit = (automatic: boolean) => {
    const auth = useAuthStore.getState();
    auth.clearError();
    const typedKey = latest.current.apiKey;
    if (auth.deeplinkApiKey && (automatic || typedKey === auth.deeplinkApiKey)) {
      log.info('Clearing deeplink API key as login starts');
      auth.clearDeeplinkApiKey();
    }
    const chosenHost = latest.current.hostFieldShown && auth.apiUrl ? auth.apiUrl : undefined;
    void auth.login({ apiKey: typedKey, apiUrl: chosenHost });
  };

  useEffect(() => {
    // Read the flag from the store itself so a repeated effect run cannot start twice.
    if (!useAuthStore.getState().shouldAutoLogin || apiKey === '' || isLoading) return;
    log.info(`Auto-login triggered with API key: ${maskSecret(apiKey)}`);
    useAuthStore.getState().setShouldAutoLogin(false);
    setTimeout(() => {
      if (mounted.current) submit(true);
    }, AUTO_LOGIN_DELAY_MS);
  }, [shouldAutoLogin, apiKey, isLoading]);

  // Not a timer cancel: a development double mount unmounts and remounts once, and the
  // automatic start must survive that while a real unmount drops it.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const onSubmit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    submit(false);
  };

  const onHostLineClick = () =>
    setHost((h) =>
      h.clicks + 1 >= HOST_REVEAL_CLICKS
        ? { clicks: 0, shown: true }
        : { clicks: h.clicks + 1, shown: false },
    );

  const hostLineVisible = !host.shown && !!apiUrl && !apiUrl.includes(SERVICE_DOMAIN);

  return (
    <div className={styles.container}>
      <div className={styles.card}>
        <h2 className={styles.title}>Connect your PC to OrbitDesk</h2>
        <form className={styles.form} onSubmit={onSubmit}>
          <div className={styles.fieldGroup}>
            <label className={styles.label} htmlFor="apiKey">
              API Key
            </label>
            <div className={styles.keyWrapper}>
              <input
                id="apiKey"
                className={styles.keyInput}
                type={keyShown ? 'text' : 'password'}
                placeholder="Enter your API key"
                required
                autoComplete="off"
                spellCheck="false"
                value={apiKey}
                onChange={(e) => setApiKey(e.target.value)}
              />
              <button
                type="button"
                className={styles.toggle}
                aria-label={keyShown ? 'Hide API key' : 'Show API key'}
                onClick={() => setKeyShown((shown) => !shown)}
              >
                {keyShown ? <EyeOff size={16} /> : <Eye size={16} />}
              </button>
            </div>
          </div>
          {error && (
            <div className={styles.error} role="alert">
              {error}
            </div>
          )}
          <button type="submit" className={styles.submit} disabled={isLoading}>
            {isLoading ? 'Connecting...' : 'Connect'}
          </button>
        </form>
        <div className={styles.footer}>
          <div className={styles.meta}>
            {host.shown ? (
              <input
                className={styles.hostInput}
                type="text"
                placeholder="API URL"
                aria-label="API URL"
                value={apiUrl ?? ''}
                onChange={(e) => setApiUrl(e.target.value)}
              />
            ) : (
              hostLineVisible && (
                <div className={styles.hostLine} onClick={onHostLineClick}>
                  API: {apiUrl}
                </div>
              )
            )}
            {appVersion && <div className={styles.version}>Version: {appVersion}</div>}
          </div>
        </div>
      </div>
    </div>
  );
}
