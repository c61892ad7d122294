#!/usr/bin/env node
// Runs the official MCP conformance suite's server scenarios against the agent: a real agent on a
// free port with a keys file and an app link signed in (the endpoint answers only then), running
// the fixture server (conformance_server.mjs) as the MCP server "conformance", reached through
// /mcp/conformance and the auth proxy with the agent's access token. One agent serves the table.
//   node tests/mcp_conformance/run.mjs                  every server scenario 2025-11-25 requires
//   node tests/mcp_conformance/run.mjs --requirements 2026-07-28
//   node tests/mcp_conformance/run.mjs SCENARIO ...     these scenarios
// ORBITDESK_BUILD_DIR names the build folder (default build). The suite comes from npx's cache,
// filled by script/bootstrap: nothing is downloaded here. Exits 1 when a scenario fails.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { appLink, mcpAccess } from '../support/app_link.mjs';
import { startAuthProxy } from './auth_proxy.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const buildDir = path.resolve(root, process.env.ORBITDESK_BUILD_DIR ?? 'build');
const agentPath = path.join(buildDir, 'orbitdesk-edge-sidecar');
const SUITE_PACKAGE = readFileSync(path.join(here, 'suite_version.txt'), 'utf8').trim();
const SUITE = ['--offline', '-y', '-p', 'node@22', '-p', SUITE_PACKAGE, 'conformance'];
const SERVER_ID = 'conformance';
// The page origin of the script's app link (the agent runs without a launch token).
const ORIGIN = 'http://localhost';

const args = process.argv.slice(2);
const requirements = args[0] === '--requirements' ? args[1] : args.length === 0 ? '2025-11-25' : null;
const scenarios = requirements ? [] : args;

function startAgent(dataDir, keysFile) {
  return new Promise((resolve, reject) => {
    const agent = spawn(
      agentPath,
      ['--port', '0', '--data-dir', dataDir, '--keys-file', keysFile, '--allow-origin', ORIGIN],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    let output = '';
    agent.stdout.on('data', (chunk) => {
      output += chunk;
      const match = /listening on 127\.0\.0\.1:(\d+)/.exec(output);
      if (match) resolve({ agent, port: Number(match[1]) });
    });
    agent.on('exit', (code) => reject(new Error(`agent exited with ${code}: ${output}`)));
  });
}

// Installs the fixture server and waits until the agent reports it RUNNING.
function installFixture(link) {
  return new Promise((resolve, reject) => {
    const limit = setTimeout(() => reject(new Error('the fixture server did not start')), 60_000);
    link.onEvent(({ type, payload }) => {
      const entry = type === 'edge:config_update' ? payload.installedMCPs?.[SERVER_ID] : undefined;
      if (entry?.status === 'RUNNING') {
        clearTimeout(limit);
        resolve();
      } else if (entry?.status === 'ERROR') {
        clearTimeout(limit);
        reject(new Error(`the fixture server failed: ${JSON.stringify(entry.lastError)}`));
      }
    });
    link.call('update_edge_config', {
      installedMCPs: { [SERVER_ID]: { serverId: SERVER_ID, status: 'INSTALLING' } },
      mcp_json: {
        mcpServers: {
          [SERVER_ID]: { command: process.execPath, args: [path.join(here, 'conformance_server.mjs')] },
        },
      },
    });
  });
}

// The suite lives beside the proxy in this process: it must run as a child, never blocking it.
function runSuite(url, suiteArgs) {
  return new Promise((resolve) => {
    const suite = spawn('npx', [...SUITE, 'server', '--url', url, ...suiteArgs], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    suite.stdout.on('data', (chunk) => (output += chunk));
    suite.stderr.on('data', (chunk) => (output += chunk));
    const limit = setTimeout(() => suite.kill('SIGKILL'), 600_000);
    suite.on('close', (code) => {
      clearTimeout(limit);
      resolve({ code, output: output.replace(/^npm warn.*\n/gm, '') });
    });
  });
}

const work = mkdtempSync(path.join(tmpdir(), 'orbitdesk-conformance-'));
const key = `conformance-${process.pid}-${Date.now()}`;
const keysFile = path.join(work, 'keys.json');
writeFileSync(keysFile, JSON.stringify({ [key]: 'Conformance' }));
const { agent, port } = await startAgent(path.join(work, 'data'), keysFile);
let failed = false;
try {
  const link = await appLink(port, key, ORIGIN);
  await installFixture(link);
  const { token } = await mcpAccess(link);
  const proxy = await startAuthProxy({ targetPort: port, token });
  const url = `http://127.0.0.1:${proxy.address().port}/mcp/${SERVER_ID}`;
  const runs = requirements
    ? [['--requirements', requirements]]
    : scenarios.map((scenario) => ['--scenario', scenario]);
  for (const suiteArgs of runs) {
    const { code, output } = await runSuite(url, suiteArgs);
    if (code !== 0) failed = true;
    console.log(output);
  }
  proxy.close();
  link.ws.close();
} finally {
  agent.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
if (failed) {
  console.log('MCP conformance: some scenarios failed');
  process.exit(1);
}
