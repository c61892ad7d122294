// The agent's life under the real shell: started on request from the page, serving port 9528,
// and gone, with the port free, once the window closes.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFile, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { request } from 'node:http';
import { connect } from 'node:net';
import { describe, test } from 'node:test';

import {
  buildDir,
  descendants,
  isRunning,
  launchApp,
  makeAppDirs,
  removeAppDirs,
} from './harness.mjs';

const port = 9528;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Whether something accepts connections on 127.0.0.1:9528 (the connection is closed at once).
function accepts() {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.setTimeout(500);
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('timeout', () => {
      socket.destroy();
      resolve(false);
    });
    socket.once('error', () => resolve(false));
  });
}

async function waitUntilFree({ timeout = 3000 } = {}) {
  const deadline = Date.now() + timeout;
  while (await accepts()) {
    if (Date.now() > deadline) return false;
    await sleep(50);
  }
  return true;
}

// A plain HTTP GET on its own connection, closed afterwards: the shell's port sweep must never
// find the test runner holding a socket on the port.
function plainGet() {
  return new Promise((resolve, reject) => {
    const req = request(
      { host: '127.0.0.1', port, path: '/', agent: false, headers: { connection: 'close' } },
      (response) => {
        let body = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => (body += chunk));
        response.on('end', () => resolve({ status: response.statusCode, body }));
      },
    );
    req.setTimeout(2000, () => req.destroy(new Error('no answer within 2 s')));
    req.on('error', reject);
    req.end();
  });
}

async function commandLine(pid) {
  try {
    return (await readFile(`/proc/${pid}/cmdline`, 'utf8')).split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

async function sidecarProcesses(appPid) {
  const found = [];
  for (const pid of await descendants(appPid)) {
    const argv = await commandLine(pid);
    if (argv[0]?.endsWith('/orbitdesk-edge-sidecar')) found.push({ pid, argv });
  }
  return found;
}

// Starts a separate node process running `source`; resolves once it printed "ready".
async function startHelperProcess(source) {
  const child = spawn(process.execPath, ['-e', source], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => String(chunk).includes('ready') && resolve());
    child.once('exit', (code, signal) =>
      reject(new Error(`helper process ended early (${code ?? signal})`)),
    );
  });
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve(signal)));
  // The signal that ended the process, or 'still running' after the timeout.
  const endSignal = (timeout = 3000) =>
    Promise.race([ended, sleep(timeout).then(() => 'still running')]);
  return { child, endSignal };
}

function linesInOrder(log, lines) {
  let from = 0;
  for (const line of lines) {
    const at = log.indexOf(`[INFO][orbitdesk_edge_lib] ${line}\n`, from);
    assert.ok(at >= 0, `"${line}" missing or out of order in:\n${log.slice(from)}`);
    from = at + line.length;
  }
}

async function withApp(body, { appPath } = {}) {
  assert.equal(await accepts(), false, `port ${port} must be free before the test starts`);
  const dirs = await makeAppDirs();
  let app;
  try {
    app = await launchApp({ dirs, appPath });
    await body(app);
  } finally {
    // A clean close also stops any agent, so that no later test finds the port taken. Closing an
    // app the test already closed only fails to reach its session; the driver and X server end
    // either way.
    await app?.close().catch(() => {});
    await removeAppDirs(dirs);
  }
}

describe('sidecar supervision', () => {
  test('the page starts the agent; closing the window stops it and frees the port', async () => {
    await withApp(async (app) => {
      let client;
      try {
        assert.deepEqual(await app.invoke('start_websocket_sidecar'), { ok: true, value: port });
        const answer = await plainGet();
        assert.equal(answer.status, 200);
        assert.match(answer.body, /OrbitDesk edge agent/);

        const sidecars = await sidecarProcesses(app.pid);
        assert.equal(sidecars.length, 1, JSON.stringify(sidecars));
        assert.deepEqual(sidecars[0].argv.slice(1), ['--port', String(port)]);
        const environment = await readFile(`/proc/${sidecars[0].pid}/environ`, 'utf8');
        assert.ok(environment.split('\0').includes('PYTHONIOENCODING=utf-8'));
        assert.ok(environment.split('\0').includes('PYTHONUTF8=1'));

        // A second start reuses the recorded agent instead of launching another.
        assert.deepEqual(await app.invoke('start_websocket_sidecar'), { ok: true, value: port });
        await app.waitForLog(/WebSocket sidecar already running in this process/);
        assert.equal((await sidecarProcesses(app.pid)).length, 1);

        // Another program connected to the agent as a client is not the agent: it must survive.
        client = await startHelperProcess(
          `const s = require('node:net').connect(${port}, '127.0.0.1', () => console.log('ready'));
           s.on('error', () => {}); setInterval(() => {}, 1000);`,
        );
        const before = await app.readLog();
        await app.close();
        assert.equal(await app.isRunning(), false, 'the app ended');

        const closing = (await app.readLog()).slice(before.length);
        linesInOrder(closing, [
          'Window close requested, cleaning up WebSocket sidecar',
          'Terminated managed WebSocket sidecar process',
          'WebSocket side-car terminated (Drop)',
          `Attempting to kill process on port ${port}`,
          'WebSocket sidecar cleanup completed',
        ]);
        assert.equal(await isRunning(sidecars[0].pid), false, 'the agent process ended');
        assert.equal(await waitUntilFree(), true, `something still listens on ${port}`);
        assert.equal(await client.endSignal(300), 'still running', 'the connected client survives');
        assert.doesNotMatch(closing, new RegExp(`Killed process with PID: ${client.child.pid}\\n`));
      } finally {
        client?.child.kill('SIGKILL');
      }
    });
  });

  test('a listener found on the port is used as the agent and swept away on close', async () => {
    await withApp(async (app) => {
      const foreign = await startHelperProcess(
        `require('node:http').createServer((q, r) => r.end('foreign')).listen(${port}, '127.0.0.1',
           () => console.log('ready'));`,
      );
      try {
        assert.deepEqual(await app.invoke('start_websocket_sidecar'), { ok: true, value: port });
        await app.waitForLog(/Port 9528 is already in use, assuming WebSocket sidecar is running/);
        assert.equal((await sidecarProcesses(app.pid)).length, 0, 'no agent was launched');
        assert.doesNotMatch(await app.readLog(), /Waiting for sidecar to be ready/);

        await app.close();
        const log = await app.readLog();
        assert.doesNotMatch(log, /Terminated managed WebSocket sidecar process/);
        linesInOrder(log, [
          'Window close requested, cleaning up WebSocket sidecar',
          `Attempting to kill process on port ${port}`,
          `Killed process with PID: ${foreign.child.pid}`,
          'WebSocket sidecar cleanup completed',
        ]);
        assert.equal(await foreign.endSignal(), 'SIGKILL');
        assert.equal(await waitUntilFree(), true);
      } finally {
        foreign.child.kill('SIGKILL');
      }
    });
  });

  test('a stop from the page ends the agent, and a later start launches a fresh one', async () => {
    await withApp(async (app) => {
      assert.deepEqual(await app.invoke('start_websocket_sidecar'), { ok: true, value: port });
      const [first] = await sidecarProcesses(app.pid);
      assert.ok(first, 'an agent was launched');

      const before = await app.readLog();
      assert.deepEqual(await app.invoke('stop_websocket_sidecar'), { ok: true, value: null });
      linesInOrder((await app.readLog()).slice(before.length), [
        'Terminated managed WebSocket sidecar process',
        'WebSocket side-car terminated (Drop)',
        `Attempting to kill process on port ${port}`,
        'WebSocket sidecar cleanup completed',
      ]);
      assert.equal(await waitUntilFree(), true, `the port is free after the stop`);
      assert.equal(await isRunning(first.pid), false, 'the first agent ended');
      assert.deepEqual(await app.invoke('get_websocket_port'), { ok: true, value: port });

      const beforeRestart = await app.readLog();
      assert.deepEqual(await app.invoke('start_websocket_sidecar'), { ok: true, value: port });
      assert.doesNotMatch(
        (await app.readLog()).slice(beforeRestart.length),
        /already running in this process|already in use/,
      );
      const [second] = await sidecarProcesses(app.pid);
      assert.ok(second && second.pid !== first.pid, 'a new agent was launched');
      assert.equal((await plainGet()).status, 200);

      // A second stop in a row has nothing recorded left and only sweeps the port.
      assert.deepEqual(await app.invoke('stop_websocket_sidecar'), { ok: true, value: null });
      const beforeSweep = await app.readLog();
      assert.deepEqual(await app.invoke('stop_websocket_sidecar'), { ok: true, value: null });
      const sweep = (await app.readLog()).slice(beforeSweep.length);
      assert.doesNotMatch(sweep, /Terminated managed|terminated \(Drop\)|Killed process/);
      linesInOrder(sweep, [
        `Attempting to kill process on port ${port}`,
        'WebSocket sidecar cleanup completed',
      ]);
      assert.equal(await waitUntilFree(), true);
    });
  });

  test('without the packaged agent beside the shell the start fails and nothing is launched', async () => {
    const folder = await mkdtemp(path.join(tmpdir(), 'orbitdesk-lonely-shell-'));
    try {
      const appPath = path.join(folder, 'orbitdesk-edge');
      await copyFile(path.join(buildDir, 'orbitdesk-edge'), appPath);
      await withApp(
        async (app) => {
          const answer = await app.invoke('start_websocket_sidecar');
          assert.equal(answer.ok, false, JSON.stringify(answer));
          assert.match(answer.error, /^Failed to spawn sidecar: \S/);
          const launched = await Promise.all((await descendants(app.pid)).map(commandLine));
          assert.deepEqual(
            launched.filter((argv) => /python|sidecar/.test(argv.join(' '))),
            [],
            'neither an agent nor a Python fallback was started',
          );
          assert.equal(await accepts(), false);
          assert.deepEqual(await app.invoke('get_websocket_port'), { ok: true, value: port });
          assert.doesNotMatch(await app.readLog(), /Falling back to Python script/);
        },
        { appPath },
      );
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  });
});
