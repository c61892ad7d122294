// The interface's services in a real Chromium against the reference agent: connecting, signing
// in, and receiving the edge configuration that the agent pushes.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createServer } from 'vite';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const repoDir = resolve(uiDir, '..');
const AGENT_PORT = 9528;
const PORT_LOCK = '/tmp/orbitdesk-9528.lock';
const API_KEY = 'e2e-key-5d1c9a7b3f2e4d6c';
const TEST_PAGE = '/services-under-test.html';
const LOCK_MARKER = 'orbitdesk-e2e: port lock held';

function findAgent() {
  const candidates = ['build-b', 'build'].map((dir) =>
    join(repoDir, dir, 'orbitdesk-edge-sidecar'),
  );
  const built = candidates.find((path) => existsSync(path));
  if (built) return built;
  const buildDir = join(repoDir, 'build-b');
  if (!existsSync(buildDir)) return null;
  const build = spawn('cmake', ['--build', buildDir, '--target', 'orbitdesk-edge-sidecar', '-j2'], {
    stdio: 'inherit',
  });
  return new Promise((done) =>
    build.on('exit', () => done(existsSync(candidates[0]) ? candidates[0] : null)),
  );
}

function portAccepts(port) {
  return new Promise((done) => {
    const socket = createConnection({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      done(true);
    });
    socket.once('error', () => done(false));
  });
}

async function waitForPort(port, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`the agent exited with ${child.exitCode}`);
    if (await portAccepts(port)) return;
    await new Promise((done) => setTimeout(done, 100));
  }
  throw new Error(`nothing listens on ${port} after ${timeoutMs} ms`);
}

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
  agentPath = await findAgent();
  if (!agentPath) return;
  dataDir = mkdtempSync(join(tmpdir(), 'orbitdesk-e2e-agent-'));
  // flock keeps the port's lock for as long as the agent runs; the marker line says the lock is
  // ours, so that the port probe below cannot be answered by the previous holder.
  const agentArgs = ['--port', String(AGENT_PORT), '--data-dir', dataDir];
  agent = spawn(
    'flock',
    [
      '-w',
      '300',
      PORT_LOCK,
      'sh',
      '-c',
      `echo ${LOCK_MARKER}; exec "$0" "$@"`,
      agentPath,
      ...agentArgs,
    ],
    {
      detached: true, // its own process group, ended as a whole
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, ORBITDESK_AGENT_KEYS_FILE: '' },
    },
  );
  await new Promise((resolve, reject) => {
    agent.stdout.on('data', (chunk) => {
      process.stdout.write(chunk);
      if (String(chunk).includes(LOCK_MARKER)) resolve();
    });
    agent.once('exit', (code) => reject(new Error(`flock or the agent exited with ${code}`)));
  });
  await waitForPort(AGENT_PORT, agent, 10_000);
  // A port taken by a process outside the lock would also accept: make sure ours serves it.
  await new Promise((done) => setTimeout(done, 300));
  if (agent.exitCode !== null) {
    throw new Error(`the agent exited with ${agent.exitCode}; is ${AGENT_PORT} taken?`);
  }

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
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  await vite?.close();
  if (agent && agent.exitCode === null) {
    process.kill(-agent.pid, 'SIGTERM');
    await new Promise((done) => agent.once('exit', done));
  }
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

test('connects to the agent, signs in and receives the edge configuration', async (t) => {
  if (!agentPath) {
    t.skip(
      'the reference agent orbitdesk-edge-sidecar is not built (no build-b/ or build/ holds it)',
    );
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
    return {
      afterLogin,
      user: useAuthStore.getState().user,
      configPushes: configPushes.length,
      configReplaced: config !== initialConfig,
      storeHoldsPushedRecord:
        configPushes.length > 0 && config === configPushes[configPushes.length - 1],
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
