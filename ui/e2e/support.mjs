// What the browser tests share: building and serving the interface, finding and running the
// reference agent on its fixed port, and launching Debian's Chromium. The runner (script/test)
// holds the port's lock around these tests.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';

export const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const repoDir = path.resolve(uiDir, '..');
export const AGENT_NAME = 'orbitdesk-edge-sidecar';
export const AGENT_PORT = 9528;

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launchChromium() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

// The built agent: $ORBITDESK_AGENT_BIN, else the build folder in use, else any build*/ folder.
export function findAgent() {
  const candidates = [];
  if (process.env.ORBITDESK_AGENT_BIN) candidates.push(process.env.ORBITDESK_AGENT_BIN);
  const buildDirs = [process.env.BUILD_DIR || 'build'];
  for (const entry of readdirSync(repoDir)) {
    if (entry.startsWith('build') && !buildDirs.includes(entry)) buildDirs.push(entry);
  }
  for (const dir of buildDirs) {
    candidates.push(path.join(path.resolve(repoDir, dir), AGENT_NAME));
  }
  return candidates.find((candidate) => existsSync(candidate));
}

export function portAccepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

async function waitForPort(port, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`agent exited early with code ${child.exitCode}`);
    if (await portAccepts(port)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`agent did not listen on ${port} within ${timeoutMs} ms`);
}

// Starts the agent on its fixed port with the given arguments; its output is collected in
// `output` of the returned record.
export async function startAgent(agentPath, args, env = process.env) {
  if (await portAccepts(AGENT_PORT)) {
    throw new Error(`port ${AGENT_PORT} is already in use; stop whatever listens there first`);
  }
  // Started by hand, the agent gets no launch token: the test names the origins it lets in.
  const { ORBITDESK_AGENT_TOKEN: _noToken, ...handEnv } = env;
  const child = spawn(agentPath, ['--port', String(AGENT_PORT), ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: handEnv,
  });
  const agent = { child, output: '' };
  child.stdout.on('data', (chunk) => (agent.output += chunk));
  child.stderr.on('data', (chunk) => (agent.output += chunk));
  await waitForPort(AGENT_PORT, child, 10_000);
  return agent;
}

export function stopProcess(child) {
  if (!child || child.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const killTimer = setTimeout(() => child.kill('SIGKILL'), 3000);
    child.once('exit', () => {
      clearTimeout(killTimer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

// Builds the interface into `outDir` and serves that build on a free loopback port.
export async function serveInterface(outDir) {
  await build({ root: uiDir, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
  const server = await preview({
    root: uiDir,
    logLevel: 'warn',
    build: { outDir },
    preview: { host: '127.0.0.1', port: 0 },
  });
  return { server, url: server.resolvedUrls.local[0] };
}

// Started by hand, without a launch token: only the page's own origin may connect.
export function startAgentForPage(agentPath, pageUrl, { keysFile, dataDir, env }) {
  return startAgent(
    agentPath,
    ['--keys-file', keysFile, '--data-dir', dataDir, '--allow-origin', new URL(pageUrl).origin],
    env,
  );
}

// The agent's configuration file holding the given servers (installed entries and launch records
// by server id), as the agent keeps it in `dataDir`.
export function agentRecord(dataDir, { name, installedMCPs, mcpServers }) {
  return {
    id: '5e1f0a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b',
    name,
    workspacepaths: [],
    ownerId: '',
    status: 'OFFLINE',
    isShellEnabled: false,
    isFileSystemEnabled: false,
    createdAt: 0,
    installedMCPs,
    mcp_json: { mcpServers },
    mcp_config_path: path.join(dataDir, 'mcp_config.json'),
  };
}

// What a browser test of the main screen stands on: a work folder, the interface built and
// served, the agent on its port letting in the page's origin and one key (holding `servers`, if
// given, from its start), and Chromium. `close()` ends and removes it all.
export async function startPageRig({ name, key, account, servers, env }) {
  const rig = { workDir: mkdtempSync(path.join(os.tmpdir(), `orbitdesk-${name}-`)) };
  rig.close = async () => {
    await rig.browser?.close();
    await stopProcess(rig.agent?.child);
    await rig.server?.close();
    rmSync(rig.workDir, { recursive: true, force: true });
  };
  try {
    rig.dataDir = path.join(rig.workDir, 'agent-data');
    mkdirSync(rig.dataDir);
    if (servers) {
      const record = agentRecord(rig.dataDir, servers);
      writeFileSync(path.join(rig.dataDir, 'edge_config.json'), JSON.stringify(record));
      writeFileSync(path.join(rig.dataDir, 'mcp_config.json'), JSON.stringify(record.mcp_json));
    }
    const keysFile = path.join(rig.workDir, 'keys.json');
    writeFileSync(keysFile, JSON.stringify({ [key]: account }));
    ({ server: rig.server, url: rig.baseUrl } = await serveInterface(
      path.join(rig.workDir, 'dist'),
    ));
    const agentPath = findAgent();
    if (!agentPath) throw new Error(`${AGENT_NAME} is not built (no build*/ folder holds it)`);
    rig.agent = await startAgentForPage(agentPath, rig.baseUrl, {
      keysFile,
      dataDir: rig.dataDir,
      env,
    });
    rig.browser = await launchChromium();
    return rig;
  } catch (failure) {
    await rig.close();
    throw failure;
  }
}

// Opens the sign-in screen in `page` with the key typed in; the caller presses "Connect".
export async function typeSignInKey(page, baseUrl, key) {
  await page.goto(baseUrl);
  await page.locator('#apiKey').fill(key);
}
