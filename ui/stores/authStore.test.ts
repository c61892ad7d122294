import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { captureConsole } from '../services/testing/consoleCapture';
import { deadSidecarUrl, eventually, FakeSidecar } from '../services/testing/fakeSidecar';
import { installFakeShell, removeFakeShell } from '../services/testing/fakeShell';
import { loadFreshPage, type FreshPage } from '../services/testing/freshModules';

const API_KEY = 'ok-3f9a7c1e5b2d4f6a8c0e';
const HOST = 'api.staging.test';

let sidecar: FakeSidecar;
let page: FreshPage;
let output: ReturnType<typeof captureConsole>;

beforeEach(async () => {
  output = captureConsole();
  localStorage.clear();
  sidecar = await FakeSidecar.start();
  page = await loadFreshPage(sidecar.url);
});

afterEach(async () => {
  removeFakeShell();
  page.PythonService.socket.disconnect();
  vi.useRealTimers();
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
  await sidecar.stop();
});

const auth = () => page.useAuthStore.getState();

function acceptLogins(name = 'Ada Lovelace') {
  sidecar.on('login', (request, reply) => {
    reply({ result: { status: 'accepted', message: 'signing in' } });
    sidecar.pushEvent('auth_success', {
      apiKey: (request.params as { apiKey: string }).apiKey,
      name,
    });
  });
}

describe('signing in', () => {
  it('goes from login to a signed-in user through the agent\'s "auth_success"', async () => {
    acceptLogins();
    const stopListening = page.hooks.listenForAuthEvents();
    const before = Date.now();

    await auth().login({ apiKey: API_KEY, apiUrl: HOST });
    expect(auth()).toMatchObject({ isLoading: false, error: null, apiUrl: HOST });
    expect(sidecar.requestsFor('login')[0].params).toEqual({ apiKey: API_KEY, apiUrl: HOST });
    expect(output.texts('info')).toContain(
      '[INFO] [auth-store] Login request sent: accepted - signing in',
    );

    await eventually(() => auth().isAuthenticated(), 'the signed-in user');
    const user = auth().user!;
    expect(user).toMatchObject({
      apiKey: API_KEY,
      name: 'Ada Lovelace',
      isAuthenticated: true,
      apiUrl: HOST,
    });
    expect(user.lastLoginTime).toBeGreaterThanOrEqual(before);
    expect(JSON.parse(localStorage.getItem(`currentUser_${HOST}`)!)).toEqual({
      name: 'Ada Lovelace',
      lastLoginTime: user.lastLoginTime,
      apiUrl: HOST,
    });
    stopListening();
  });

  it('uses the resolved API host when the caller gives none', async () => {
    acceptLogins();
    await auth().login({ apiKey: API_KEY });
    const { DEFAULT_API_HOST } = await import('../services/apiConfig');
    expect(sidecar.requestsFor('login')[0].params).toEqual({
      apiKey: API_KEY,
      apiUrl: DEFAULT_API_HOST,
    });
    expect(auth().apiUrl).toBe(DEFAULT_API_HOST);
  });

  it('ignores a second login while the first is pending', async () => {
    let answer!: () => void;
    sidecar.on(
      'login',
      (_request, reply) => (answer = () => reply({ result: { status: 'ok', message: '' } })),
    );

    const first = auth().login({ apiKey: API_KEY, apiUrl: HOST });
    await sidecar.until(() => sidecar.requestsFor('login').length === 1, 'the first login');
    await auth().login({ apiKey: 'other-key-000000000', apiUrl: HOST });

    expect(output.texts('info')).toContain(
      '[INFO] [auth-store] Authentication already in progress, ignoring request',
    );
    expect(auth().isLoading).toBe(true);
    answer();
    await first;
    expect(auth().isLoading).toBe(false);
    expect(page.isAuthInProgress()).toBe(false);
    expect(sidecar.requestsFor('login')).toHaveLength(1);
  });

  type Failure = {
    name: string;
    agent: (sidecar: FakeSidecar) => void;
    expected: string;
    timesOut?: boolean;
    offline?: boolean;
  };
  const failures: Failure[] = [
    {
      name: 'the agent cannot be reached',
      agent: () => {},
      offline: true,
      expected: 'Failed to connect to WebSocket sidecar',
    },
    {
      name: 'no answer within 10 s',
      agent: () => {},
      timesOut: true,
      expected: 'Request timed out: login',
    },
    {
      name: 'an error response',
      agent: (s) =>
        s.on('login', (_r, reply) => reply({ error: { code: 401, message: 'bad key' } })),
      expected: 'Login failed',
    },
    {
      name: 'the link closing during the request',
      agent: (s) => s.on('login', (_r, _reply, socket) => socket.terminate()),
      expected: 'WebSocket connection closed',
    },
    {
      name: 'a null result',
      agent: (s) => s.on('login', (_r, reply) => reply({ result: null })),
      expected: 'Login failed',
    },
  ];

  it.each(failures)(
    'shows "$expected" when $name',
    async ({ agent, expected, timesOut, offline }) => {
      if (offline) page = await loadFreshPage(await deadSidecarUrl());
      agent(sidecar);
      if (timesOut) {
        await page.PythonService.initialize();
        vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      }

      const attempt = auth().login({ apiKey: API_KEY, apiUrl: HOST });
      if (timesOut) {
        await sidecar.until(() => sidecar.requestsFor('login').length === 1, 'the login');
        vi.advanceTimersByTime(10_000);
      }
      await attempt;

      expect(auth()).toMatchObject({ error: expected, isLoading: false, user: null });
      expect(output.texts('error')).toContain('[ERROR] [auth-store] Login failed:');
      expect(localStorage.length).toBe(0);
      expect(page.isAuthInProgress()).toBe(false);
    },
  );

  it('asks the shell again on the next attempt when its first start of the agent failed', async () => {
    const url = await deadSidecarUrl();
    page = await loadFreshPage(url);
    let late: FakeSidecar | undefined;
    const starts: Array<() => Promise<unknown>> = [
      async () => null,
      async () => {
        late = await FakeSidecar.start(Number(new URL(url).port));
        late.on('login', (_request, reply) => reply({ result: { status: 'ok', message: '' } }));
        return 9528;
      },
    ];
    const shell = installFakeShell({ start_websocket_sidecar: () => starts.shift()!() });

    await auth().login({ apiKey: API_KEY, apiUrl: HOST });
    expect(auth().error).toBe('Failed to connect to WebSocket sidecar');
    expect(page.PythonService.initialized).toBe(false);

    await auth().login({ apiKey: API_KEY, apiUrl: HOST });
    expect(shell.commandsSent()).toEqual(['start_websocket_sidecar', 'start_websocket_sidecar']);
    expect(auth().error).toBeNull();
    expect(late!.requestsFor('login')[0].params).toEqual({ apiKey: API_KEY, apiUrl: HOST });
    page.PythonService.socket.disconnect();
    await late!.stop();
  });

  it.each([
    [{ message: 'Key revoked' }, 'Key revoked'],
    [{ message: '' }, 'Authentication failed without message'],
    [{}, 'Authentication failed without message'],
  ])('shows the text of "auth_error" %j', async (payload, expected) => {
    await page.PythonService.initialize();
    const stopListening = page.hooks.listenForAuthEvents();
    sidecar.pushEvent('auth_error', payload);
    await eventually(() => auth().error !== null, 'the error');
    expect(auth().error).toBe(expected);
    expect(auth().user).toBeNull();
    stopListening();
  });

  it('signs in without storing anything when "auth_success" lacks the key', async () => {
    auth().setApiUrl(HOST);
    await page.hooks.handleAuthSuccess({ name: 'No Key' });
    expect(auth().user).toMatchObject({ isAuthenticated: true, name: 'No Key', apiUrl: HOST });
    expect(localStorage.length).toBe(0);
    expect(output.texts('warn')).toEqual([
      '[WARN] [auth-hooks] Cannot save user to storage: missing required fields (apiKey or apiUrl)',
    ]);
  });
});

describe('sign-in screen hooks', () => {
  it('acts on sign-in events only while mounted', async () => {
    await page.PythonService.initialize();
    const mounted = renderHook(() => page.hooks.useAuthEvents());

    sidecar.pushEvent('auth_error', { message: 'first' });
    await eventually(() => auth().error === 'first', 'the error while mounted');

    mounted.unmount();
    expect(page.PythonService.eventListeners.has('auth_success')).toBe(false);
    sidecar.pushEvent('auth_success', { apiKey: API_KEY, name: 'Late' });
    sidecar.pushEvent('auth_error', { message: 'second' });
    await eventually(
      () => output.texts('info').some((t) => t.endsWith('PE: auth_error')),
      'both events',
    );
    expect(auth().error).toBe('first');
    expect(auth().user).toBeNull();
  });

  it('resolves the API host on mount and reads the version', async () => {
    auth().setApiUrl('typed.by.user');
    const { DEFAULT_API_HOST } = await import('../services/apiConfig');
    const { result } = renderHook(() => page.hooks.useApiConfig());
    await vi.waitFor(() => expect(result.current.appVersion).toBe('0.11.125'));
    expect(result.current.apiUrl).toBe(DEFAULT_API_HOST);
    act(() => result.current.setApiUrl('edited.host'));
    expect(result.current.apiUrl).toBe('edited.host');
  });
});

describe('session', () => {
  const signedInAt = (lastLoginTime: number) =>
    auth().setUser({
      apiKey: API_KEY,
      name: 'A',
      isAuthenticated: true,
      lastLoginTime,
      apiUrl: HOST,
    });

  it('is valid for less than seven days', () => {
    vi.useFakeTimers({ toFake: ['Date'], now: new Date('2026-06-01T12:00:00Z') });
    const now = Date.now();
    expect(page.SESSION_LIFETIME_MS).toBe(604_800_000);

    signedInAt(now - 604_800_000);
    expect(auth().isSessionValid()).toBe(false);
    signedInAt(now - 604_800_000 + 1);
    expect(auth().isSessionValid()).toBe(true);
    auth().logout();
    expect(auth().isSessionValid()).toBe(false);
  });

  it('logout removes the stored record of the current host and signs out', () => {
    localStorage.setItem(`currentUser_${HOST}`, '{}');
    localStorage.setItem('currentUser_other.host', '{}');
    auth().setApiUrl(HOST);
    signedInAt(Date.now());

    auth().logout();
    expect(localStorage.getItem(`currentUser_${HOST}`)).toBeNull();
    expect(localStorage.getItem('currentUser_other.host')).toBe('{}');
    expect(auth().user).toEqual({ isAuthenticated: false });
    expect(auth().isAuthenticated()).toBe(false);
    expect(output.texts('info')).toContain(
      `[INFO] [auth-store] User data removed from storage for API URL: ${HOST}`,
    );
  });

  it('stays signed out when the link drops and comes back after logout', async () => {
    acceptLogins();
    // The sign-in screen listens again once the user has signed out.
    const stopListening = page.hooks.listenForAuthEvents();
    await auth().login({ apiKey: API_KEY, apiUrl: HOST });
    await eventually(() => auth().isAuthenticated(), 'the signed-in user');

    auth().logout();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    sidecar.dropConnections();
    await eventually(
      () => page.PythonService.socket.reconnectTimer !== null,
      'a scheduled reconnection',
    );
    vi.advanceTimersByTime(1000);
    await eventually(
      () =>
        output
          .texts('info')
          .includes('[INFO] [python-service] Python service reinitialized after reconnection'),
      'the reconnection',
    );

    expect(sidecar.connectionCount).toBe(2);
    expect(sidecar.requestsFor('login')).toHaveLength(1);
    expect(auth().isAuthenticated()).toBe(false);
    expect(localStorage.getItem(`currentUser_${HOST}`)).toBeNull();
    stopListening();
  });

  it('logout with no host removes nothing and still signs out', () => {
    localStorage.setItem('currentUser_null', '{}');
    localStorage.setItem('currentUser_', '{}');
    signedInAt(Date.now());
    auth().logout();
    expect(localStorage.length).toBe(2);
    expect(auth().getCurrentUser()).toEqual({ isAuthenticated: false });
  });

  it.each([
    ['no record', undefined, 'No valid cached session found'],
    [
      'a record without a key',
      { apiKey: '', name: 'A', isAuthenticated: true, lastLoginTime: 1, apiUrl: HOST },
      'Invalid cached session (missing apiKey)',
    ],
    [
      'a signed-out record',
      { apiKey: API_KEY, name: 'A', isAuthenticated: false, lastLoginTime: 1, apiUrl: HOST },
      'Invalid cached session (missing apiKey)',
    ],
  ])('initializeWithCachedAuth with %s leaves the user signed out', async (_name, record, line) => {
    await auth().initializeWithCachedAuth(record);
    expect(auth().user).toEqual({ isAuthenticated: false });
    expect(output.texts('info')).toContain(`[INFO] [auth-store] ${line}`);
    expect(sidecar.connectionCount).toBe(0);
  });

  it('initializeWithCachedAuth signs in again with a kept record', async () => {
    sidecar.on('login', (_request, reply) => reply({ result: { status: 'ok', message: '' } }));
    auth().setApiUrl(HOST);
    const record = {
      apiKey: API_KEY,
      name: 'Kept',
      isAuthenticated: true,
      lastLoginTime: Date.now() - 1000,
      apiUrl: HOST,
    };
    await auth().initializeWithCachedAuth(record);
    expect(sidecar.requestsFor('login')[0].params).toEqual({ apiKey: API_KEY, apiUrl: HOST });
    expect(auth().user).toEqual(record);
  });

  it('initializeWithCachedAuth reports an expired session when the agent cannot be reached', async () => {
    page = await loadFreshPage(await deadSidecarUrl());
    const record = {
      apiKey: API_KEY,
      name: 'Kept',
      isAuthenticated: true,
      lastLoginTime: Date.now(),
      apiUrl: HOST,
    };
    await auth().initializeWithCachedAuth(record);
    expect(auth().user).toEqual({ isAuthenticated: false });
    expect(auth().error).toBe('Session expired. Please log in again.');
  });
});

describe('a port taken by another program', () => {
  const TAKEN = 'The agent port 9528 is taken by another program';
  const record = () => ({
    apiKey: API_KEY,
    name: 'Kept',
    isAuthenticated: true,
    lastLoginTime: Date.now(),
    apiUrl: HOST,
  });

  it.each([
    { name: 'a sign-in', attempt: () => auth().login({ apiKey: API_KEY, apiUrl: HOST }) },
    { name: 'a kept session', attempt: () => auth().initializeWithCachedAuth(record()) },
  ])("shows the shell's refusal whole on $name and connects nowhere", async ({ attempt }) => {
    installFakeShell({
      start_websocket_sidecar: () => {
        throw TAKEN;
      },
    });
    await attempt();
    expect(auth().error).toBe(TAKEN);
    expect(auth().isAuthenticated()).toBe(false);
    expect(sidecar.connectionCount).toBe(0);
    expect(page.PythonService.initialized).toBe(false);
  });
});

describe('signing out', () => {
  async function signIn() {
    acceptLogins();
    const stopListening = page.hooks.listenForAuthEvents();
    await auth().login({ apiKey: API_KEY, apiUrl: HOST });
    await eventually(() => auth().isAuthenticated(), 'the signed-in user');
    stopListening();
  }

  it.each([
    { name: 'takes it', answer: { result: { status: 'success', message: 'Signed out' } } },
    {
      name: 'predates it',
      answer: { error: { code: -32601, message: 'Method not found' } },
      line: '[INFO] [auth-store] The agent has no "logout"; signed out here only',
    },
    {
      name: 'refuses it',
      answer: { error: { code: -32000, message: 'busy' } },
      line: '[WARN] [auth-store] The agent did not take the sign-out:',
    },
  ])('tells the agent, which $name, and is signed out at once', async ({ answer, line }) => {
    await signIn();
    sidecar.on('logout', (_request, reply) => reply(answer));
    const told = auth().logout();
    expect(auth().isAuthenticated()).toBe(false);
    await told;
    expect(sidecar.requestsFor('logout').map((request) => request.params)).toEqual([{}]);
    if (line) expect(output.texts()).toContain(line);
    expect(output.fullOutput()).not.toContain(API_KEY);
  });

  it('sends nothing when no agent was ever reached', async () => {
    await auth().logout();
    expect(sidecar.connectionCount).toBe(0);
    expect(auth().isAuthenticated()).toBe(false);
  });
});
