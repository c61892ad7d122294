// Gateway benchmark: what the MCP endpoint adds to a tool call, and how it holds under many clients.
//  1. server-everything's `echo`: N sequential calls straight over stdio, then N through the gateway
//     (the agent runs the same server); the medians and their difference.
//  2. C concurrent MCP clients x M calls each through the gateway: errors, and the latency of the
//     app link's `ping` sent every 20 ms meanwhile, from a thread of its own so that the load
//     this script makes does not delay the measurement.
// The MCP clients use node:http with one kept-alive connection each: fetch costs some 1-3 ms per
// request on its own here, which would hide what the gateway adds.
// Targets: the gateway adds at most 1 ms to the median echo; no error under load, and every app
// ping answered within 50 ms.
//
//   node bench/gateway/run.mjs [N=1000] [C=100] [M=20]   (build first; ORBITDESK_BUILD_DIR defaults to build/)
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import http from 'node:http';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { isMainThread, parentPort, Worker, workerData } from 'node:worker_threads';
import { appLink, mcpAccess } from '../../tests/support/app_link.mjs';
import { connectMcpClient } from '../../tests/support/mcp_client.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const uiRequire = createRequire(path.join(root, 'ui', 'package.json'));
const everything = uiRequire.resolve('@modelcontextprotocol/server-everything/dist/index.js');
const buildDir = path.resolve(root, process.env.ORBITDESK_BUILD_DIR ?? 'build');
const agentPath = path.join(buildDir, 'orbitdesk-edge-sidecar');
const [N = 1000, C = 100, M = 20] = process.argv.slice(2).map(Number);
const ORIGIN = 'http://localhost';

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
};
const ms = (value) => `${value.toFixed(3)} ms`;

// --- 1a: straight over stdio -------------------------------------------------------------------
async function stdioMedian() {
  const child = spawn(process.execPath, [everything], {
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  const waiting = new Map();
  createInterface({ input: child.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    if (message.id !== undefined && waiting.has(message.id)) {
      waiting.get(message.id)(message);
      waiting.delete(message.id);
    }
  });
  let nextId = 1;
  const request = (method, params) =>
    new Promise((resolve) => {
      const id = nextId++;
      waiting.set(id, resolve);
      child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
    });
  await request('initialize', {
    protocolVersion: '2025-11-25',
    capabilities: {},
    clientInfo: { name: 'bench', version: '1' },
  });
  child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' })}\n`);
  const times = [];
  for (let i = 0; i < N; i++) {
    const started = performance.now();
    const answer = await request('tools/call', {
      name: 'echo',
      arguments: { message: 'hi' },
    });
    times.push(performance.now() - started);
    if (answer.result?.content?.[0]?.text !== 'Echo: hi')
      throw new Error(`stdio echo: ${JSON.stringify(answer)}`);
  }
  child.kill();
  return median(times);
}

// --- the agent, signed in, running server-everything ---------------------------------------------
function startAgent(dataDir, keysFile) {
  return new Promise((resolve, reject) => {
    const agent = spawn(
      agentPath,
      ['--port', '0', '--data-dir', dataDir, '--keys-file', keysFile, '--allow-origin', ORIGIN],
      { stdio: ['ignore', 'pipe', 'ignore'] },
    );
    let output = '';
    agent.stdout.on('data', (chunk) => {
      output += chunk;
      const match = /listening on 127\.0\.0\.1:(\d+)/.exec(output);
      if (match) resolve({ agent, port: Number(match[1]) });
    });
    agent.on('exit', (code) => reject(new Error(`agent exited with ${code}`)));
  });
}

// One HTTP/1.1 connection kept alive, as MCP clients hold theirs.
function httpPoster(url) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  return (headers, body) =>
    new Promise((resolve, reject) => {
      const request = http.request(url, { method: 'POST', headers, agent }, (response) => {
        let text = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => (text += chunk));
        response.on('end', () => resolve({ response, text }));
      });
      request.on('error', reject);
      request.end(body);
    });
}

// The gateway's echo through one kept-alive connection.
async function echoClient(url, token) {
  const post = httpPoster(url);
  const client = await connectMcpClient(url, token, {
    name: 'bench',
    send: async (headers, body) => {
      const { response, text } = await post(headers, body);
      return { status: response.statusCode, header: (name) => response.headers[name], text };
    },
  });
  return {
    echo: async () => {
      const message = await client.request('tools/call', {
        name: 'everything_echo',
        arguments: { message: 'hi' },
      });
      if (message.result?.content?.[0]?.text !== 'Echo: hi')
        throw new Error(JSON.stringify(message));
    },
  };
}

// The app's link on a thread of its own: signed in (so it also receives every call's event, as
// the app does), it pings every 20 ms until told to stop, then reports the round trips.
async function pingerThread({ port, key }) {
  const app = await appLink(port, key, ORIGIN);
  const pings = [];
  let running = true;
  parentPort.on('message', () => (running = false));
  parentPort.postMessage('ready');
  while (running) {
    const started = performance.now();
    await app.call('ping');
    pings.push(performance.now() - started);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  app.ws.close();
  parentPort.postMessage(pings);
}

function startPinger(port, key) {
  const worker = new Worker(fileURLToPath(import.meta.url), {
    workerData: { port, key },
  });
  return new Promise((resolve, reject) => {
    worker.once('error', reject);
    worker.once('message', () =>
      resolve({
        stop: () =>
          new Promise((done) => {
            worker.once('message', (pings) => worker.terminate().then(() => done(pings)));
            worker.postMessage('stop');
          }),
      }),
    );
  });
}

async function main() {
  const work = mkdtempSync(path.join(tmpdir(), 'orbitdesk-bench-gateway-'));
  const key = `bench-${process.pid}`;
  const keysFile = path.join(work, 'keys.json');
  writeFileSync(keysFile, JSON.stringify({ [key]: 'Bench' }));
  const { agent, port } = await startAgent(path.join(work, 'data'), keysFile);
  try {
    const direct = await stdioMedian();

    const app = await appLink(port, key, ORIGIN);
    const running = new Promise((resolve) => {
      app.onEvent(({ type, payload }) => {
        if (
          type === 'edge:config_update' &&
          payload?.installedMCPs?.everything?.status === 'RUNNING'
        )
          resolve();
      });
    });
    await app.call('update_edge_config', {
      installedMCPs: {
        everything: { serverId: 'everything', status: 'STARTING' },
      },
      mcp_json: {
        mcpServers: {
          everything: { command: process.execPath, args: [everything] },
        },
      },
    });
    await running;

    // MCP clients present the agent's access token, which works while the app is signed in.
    const { url, token } = await mcpAccess(app);
    const client = await echoClient(url, token);
    const times = [];
    for (let i = 0; i < N; i++) {
      const started = performance.now();
      await client.echo();
      times.push(performance.now() - started);
    }
    const gateway = median(times);
    console.log(
      `echo, ${N} sequential calls: stdio median ${ms(direct)}, gateway median ${ms(gateway)}, added ${ms(gateway - direct)}`,
    );

    const clients = await Promise.all(Array.from({ length: C }, () => echoClient(url, token)));
    const pinger = await startPinger(port, key);
    let errors = 0;
    const started = performance.now();
    await Promise.all(
      clients.map(async (c) => {
        for (let i = 0; i < M; i++) await c.echo().catch(() => errors++);
      }),
    );
    const elapsed = performance.now() - started;
    const pings = await pinger.stop();
    console.log(
      `${C} clients x ${M} calls: ${errors} errors in ${(elapsed / 1000).toFixed(2)} s; app ping during load: median ${ms(median(pings))}, p99 ${ms(percentile(pings, 99))}, max ${ms(Math.max(...pings))} (${pings.length} pings)`,
    );
    app.ws.close();
  } finally {
    agent.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  }
}

if (isMainThread) await main();
else await pingerThread(workerData);
