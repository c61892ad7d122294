import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { captureConsole } from '../services/testing/consoleCapture';
import { eventually, FakeSidecar } from '../services/testing/fakeSidecar';
import { installFakeShell, removeFakeShell } from '../services/testing/fakeShell';
import { loadFreshPage } from '../services/testing/freshModules';

const API_KEY = 'odz_live_7Qm2xV9pL4kT8wR1nB6cY3hJ';
const SERVER_TOKEN = 'ghp_ServerTokenThatMustStayPrivate';

let sidecar: FakeSidecar;

beforeEach(async () => {
  localStorage.clear();
  sessionStorage.clear();
  sidecar = await FakeSidecar.start();
});

afterEach(async () => {
  removeFakeShell();
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
  await sidecar.stop();
});

it('never lets a whole API key reach the console or the page storage', async () => {
  const output = captureConsole();
  installFakeShell({
    get_cli_args: () => [
      '/usr/bin/orbitdesk-edge',
      `orbitdeskedge://auth/apikey/${encodeURIComponent(API_KEY)}`,
    ],
    get_env_var: () => '',
    start_websocket_sidecar: () => 9528,
  });
  sidecar.on('login', (request, reply) => {
    reply({ result: { status: 'ok', message: 'queued' } });
    const { apiKey } = request.params as { apiKey: string };
    sidecar.pushEvent('auth_success', { apiKey, name: 'Ada' });
    sidecar.pushEvent('edge:config_update', {
      name: 'Lab',
      installedMCPs: { github: { env: { GITHUB_TOKEN: SERVER_TOKEN } } },
      mcp_json: {
        mcpServers: { github: { command: 'npx', args: [], env: { GITHUB_TOKEN: SERVER_TOKEN } } },
      },
    });
  });
  const page = await loadFreshPage(sidecar.url);

  await page.processDeepLinks();
  const auth = page.useAuthStore.getState();
  expect(auth.deeplinkApiKey).toBe(API_KEY);

  const stopListening = page.hooks.listenForAuthEvents();
  await auth.login({ apiKey: auth.deeplinkApiKey! });
  await eventually(
    () => page.useEdgeConfigStore.getState().config.name === 'Lab',
    'the configuration',
  );
  expect(page.useAuthStore.getState().user).toMatchObject({
    apiKey: API_KEY,
    isAuthenticated: true,
  });
  // Reaching the agent is the key's purpose; nothing else may hold it.
  expect(sidecar.requestsFor('login')[0].params).toMatchObject({ apiKey: API_KEY });
  stopListening();

  const printed = output.fullOutput();
  expect(printed).toContain(API_KEY.slice(0, 8));
  expect(printed).toContain('PE: auth_success');
  expect(printed).not.toContain(API_KEY.slice(0, 9));
  expect(printed).not.toContain(SERVER_TOKEN);
  const stored = [localStorage, sessionStorage].flatMap((storage) =>
    Object.keys(storage).map((key) => `${key}=${storage.getItem(key)}`),
  );
  expect(stored).toHaveLength(1);
  expect(stored.join('\n')).not.toContain(API_KEY.slice(0, 9));
  expect(document.cookie).toBe('');
});
