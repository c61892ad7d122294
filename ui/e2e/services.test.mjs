// The interface's services in a real Chromium against the reference agent: connecting, signing
// in, and receiving the edge configuration that the agent pushes.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'vite';
import { findAgent, launchChromium, startAgent, stopProcess, uiDir } from './support.mjs';

const API_KEY = 'e2e-key-5d1c9a7b3f2e4d6c';
const TEST_PAGE = '/services-under-test.html';

// Only the modules under test, exposed to the test through the page's window.
const testPagePlugin = {
  name: 'services-under-test-page',
  configureServer(server) {
    server.middlewares.use(TEST_PAGE, (_request, response) => {
      response.setHeader('Content-Type', 'text/html');
      response.end(`<!doctype html><html><body><script type="module">
        import { PythonService } from '/services/pythonService.ts';
        import { useAuthStore } from '/stores/authStore.ts';
        import { listenForAuthEvents } from '/stores/authHooks.ts';
        import { useEdgeConfigStore } from '/stores/edgeConfigStore.ts';
        window.servicesUnderTest = { PythonService, useAuthStore, listenForAuthEvents, useEdgeConfigStore };
      </script></body></html>`);
    });
  },
};

let agentPath = null;
let agent = null;
let dataDir = null;
let vite = null;
let browser = null;

before(async () => {
  agentPath = findAgent();
  if (!agentPath) return;
  vite = await createServer({
    root: uiDir,
    configFile: false,
    logLevel: 'warn',
    plugins: [testPagePlugin],
    // Bundle the page's only dependencies up front: a dependency found late makes Vite reload.
    optimizeDeps: { entries: [], include: ['zustand', 'react'] },
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
  });
  await vite.listen();
  // Started by hand, without a launch token: only the test page's origin may connect.
  dataDir = mkdtempSync(join(tmpdir(), 'orbitdesk-e2e-agent-'));
  agent = await startAgent(
    agentPath,
    ['--data-dir', dataDir, '--allow-origin', `http://127.0.0.1:${vite.httpServer.address().port}`],
    { ...process.env, ORBITDESK_AGENT_KEYS_FILE: '' },
  );
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await vite?.close();
  await stopProcess(agent?.child);
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

test('connects to the agent, signs in and receives the edge configuration', async (t) => {
  if (!agentPath) {
    t.skip('the reference agent orbitdesk-edge-sidecar is not built (no build*/ folder holds it)');
    return;
  }
  const page = await browser.newPage();
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));

  const address = vite.httpServer.address();
  await page.goto(`http://127.0.0.1:${address.port}${TEST_PAGE}`);
  await page.waitForFunction(() => window.servicesUnderTest !== undefined);

  const outcome = await page.evaluate(async (apiKey) => {
    const { PythonService, useAuthStore, listenForAuthEvents, useEdgeConfigStore } =
      window.servicesUnderTest;
    const initialConfig = useEdgeConfigStore.getState().config;
    const configPushes = [];
    PythonService.addEventListener('edge:config_update', (event) =>
      configPushes.push(event.payload),
    );
    listenForAuthEvents();

    await useAuthStore.getState().login({ apiKey, apiUrl: 'api.e2e.test' });
    const afterLogin = {
      error: useAuthStore.getState().error,
      connected: PythonService.socket.connected,
    };

    const deadline = Date.now() + 10_000;
    while (Date.now() < deadline) {
      const signedIn = useAuthStore.getState().user?.isAuthenticated === true;
      if (signedIn && configPushes.length > 0) break;
      await new Promise((done) => setTimeout(done, 50));
    }
    const config = useEdgeConfigStore.getState().config;
    const sorted = (_key, value) =>
      value && typeof value === 'object' && !Array.isArray(value)
        ? Object.fromEntries(Object.entries(value).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
        : value;
    const sameContent = (a, b) => JSON.stringify(a, sorted) === JSON.stringify(b, sorted);
    return {
      afterLogin,
      user: useAuthStore.getState().user,
      configPushes: configPushes.length,
      configReplaced: config !== initialConfig,
      // The store keeps a checked copy of the pushed record: the same content, not the same object.
      storeHoldsPushedRecord:
        configPushes.length > 0 && sameContent(config, configPushes[configPushes.length - 1]),
      configFields: Object.keys(config),
      stored: Object.fromEntries(
        Object.keys(localStorage).map((key) => [key, localStorage.getItem(key)]),
      ),
    };
  }, API_KEY);

  // Everything the page saw, for the message of a failed check.
  const seen = `outcome: ${JSON.stringify(outcome)}\nconsole:\n${consoleLines.join('\n')}`;
  assert.deepEqual(pageErrors, []);
  assert.deepEqual(outcome.afterLogin, { error: null, connected: true }, seen);
  assert.equal(outcome.user?.isAuthenticated, true, `not signed in by "auth_success"\n${seen}`);
  assert.equal(outcome.user.apiKey, API_KEY);
  assert.equal(outcome.user.name, 'Local user');
  assert.equal(outcome.user.apiUrl, 'api.e2e.test');
  assert.ok(outcome.configPushes > 0, `no "edge:config_update" arrived\n${seen}`);
  assert.equal(outcome.configReplaced, true);
  assert.equal(outcome.storeHoldsPushedRecord, true);
  assert.ok(outcome.configFields.includes('installedMCPs'), `fields: ${outcome.configFields}`);

  assert.ok(
    consoleLines.includes('[INFO] [python-service] Connected to WebSocket sidecar'),
    consoleLines.join('\n'),
  );
  assert.ok(
    consoleLines.some((line) => line.startsWith('[INFO] [python-service] PE: edge:config_update')),
  );
  assert.ok(
    !consoleLines.some((line) => line.includes(API_KEY)),
    'no console line holds the whole key',
  );
  const storedRecord = JSON.parse(outcome.stored['currentUser_api.e2e.test']);
  assert.deepEqual(Object.keys(storedRecord).sort(), ['apiUrl', 'lastLoginTime', 'name']);
  await page.close();
});
