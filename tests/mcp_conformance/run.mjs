#!/usr/bin/env node
// Runs the official MCP conformance suite's server scenarios against the agent's /mcp endpoint:
// a real agent on a free port with a keys file and an app link signed in (the endpoint answers
// only then), reached through the auth proxy with the agent's access token.
//   node tests/mcp_conformance/run.mjs [scenario ...]
// ORBITDESK_BUILD_DIR names the build folder (default build). Exits 1 when a scenario fails.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { appLink, mcpAccess } from '../support/app_link.mjs';
import { startAuthProxy } from './auth_proxy.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const buildDir = path.resolve(root, process.env.ORBITDESK_BUILD_DIR ?? 'build');
const agentPath = path.join(buildDir, 'orbitdesk-edge-sidecar');
const SUITE = ['-y', '-p', 'node@22', '-p', '@modelcontextprotocol/conformance@0.1.16', 'conformance'];
const REQUIRED = ['server-initialize', 'ping', 'tools-list', 'logging-set-level', 'dns-rebinding-protection'];
const scenarios = process.argv.length > 2 ? process.argv.slice(2) : REQUIRED;
// The page origin of the script's app link (the agent runs without a launch token).
const ORIGIN = 'http://localhost';

function startAgent(dataDir, keysFile) {
  return new Promise((resolve, reject) => {
    const agent = spawn(
      agentPath,
      ['--port', '0', '--data-dir', dataDir, '--keys-file', keysFile, '--allow-origin', ORIGIN],
      {
        stdio: ['ignore', 'pipe', 'inherit'],
      },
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

const work = mkdtempSync(path.join(tmpdir(), 'orbitdesk-conformance-'));
const key = `conformance-${process.pid}-${Date.now()}`;
const keysFile = path.join(work, 'keys.json');
writeFileSync(keysFile, JSON.stringify({ [key]: 'Conformance' }));
const { agent, port } = await startAgent(path.join(work, 'data'), keysFile);
const link = await appLink(port, key, ORIGIN);
const { token } = await mcpAccess(link);
const proxy = await startAuthProxy({ targetPort: port, token });
const url = `http://127.0.0.1:${proxy.address().port}/mcp`;

// The proxy lives in this process: the suite must run beside it, never blocking it.
function runScenario(scenario) {
  return new Promise((resolve) => {
    const suite = spawn('npx', [...SUITE, 'server', '--url', url, '--scenario', scenario], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    suite.stdout.on('data', (chunk) => (output += chunk));
    suite.stderr.on('data', (chunk) => (output += chunk));
    const limit = setTimeout(() => suite.kill('SIGKILL'), 180_000);
    suite.on('close', (code) => {
      clearTimeout(limit);
      resolve({ ok: code === 0, output });
    });
  });
}

const failed = [];
for (const scenario of scenarios) {
  const { ok, output } = await runScenario(scenario);
  if (!ok) failed.push(scenario);
  console.log(`${ok ? 'PASS' : 'FAIL'} ${scenario}`);
  if (!ok || process.env.CONFORMANCE_VERBOSE) console.log(output);
}

proxy.close();
link.ws.close();
agent.kill('SIGTERM');
rmSync(work, { recursive: true, force: true });
if (failed.length > 0) {
  console.log(`failed: ${failed.join(', ')}`);
  process.exit(1);
}
