// The agent's life under the real shell: started on request from the page, serving port 9528,
// and gone, with the port free, once the window closes.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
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
  parentOf,
  pollUntil,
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

// The launch token the page reads through the bridge (null when the shell launched no agent).
const agentToken = (app) =>
  app.executeAsync(
    `const done = arguments[0];
     window.__ORBITDESK__.agent.token().then(done, (error) => done('rejected: ' + String(error)));`,
  );

// Fails unless the port stops accepting connections within a few seconds.
const waitUntilFree = () =>
  pollUntil(async () => !(await accepts()), `nothing listening on ${port}`, { timeout: 3000 });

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

// The processes below the app with their command lines.
async function processesBelow(appPid) {
  const pids = await descendants(appPid);
  return Promise.all(pids.map(async (pid) => ({ pid, argv: await commandLine(pid) })));
}

// The agents the shell launched: its children running the agent (a process an agent forks for
// itself, such as its watchdog, is part of that agent).
async function sidecarProcesses(appPid) {
  const below = (await processesBelow(appPid)).filter(({ argv }) =>
    argv[0]?.endsWith('/orbitdesk-edge-sidecar'),
  );
  const launched = [];
  for (const candidate of below) {
    if ((await parentOf(candidate.pid)) === appPid) launched.push(candidate);
  }
  return launched;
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

// A stand-in for the agent's Python form: reports how it was started, writes lines ending in CR LF
// and in blanks, one on standard error, and serves plain HTTP on the port it was given.
const stubScript = `import http.server, os, sys
print("args=" + " ".join(sys.argv), "utf8=" + os.environ.get("PYTHONUTF8", ""),
      "encoding=" + os.environ.get("PYTHONIOENCODING", ""), end="\\r\\n", flush=True)
print("zwölf Äpfel \\t ", flush=True)
print("warming up", file=sys.stderr, flush=True)

class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"script agent")

    def log_message(self, *args):
        pass

class Server(http.server.HTTPServer):
    # The shell's readiness probe hangs up after one byte of the answer.
    def handle_error(self, request, client_address):
        pass

Server(("127.0.0.1", int(sys.argv[2])), Answer).serve_forever()
`;

// A stand-in for an agent that never comes up: it talks but never listens.
const neverListens = `import sys, time
print("starting slowly", flush=True)
while True:
    time.sleep(0.3)
    print("still starting", flush=True)
`;

// The shell lets go of an agent that never came up; the test ends it itself.
async function killIfRunning(pid) {
  if (!(await isRunning(pid))) return;
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // it ended meanwhile
  }
}

// Runs `body` with a copy of the shell in a folder of its own, without the packaged agent beside
// it but with the Python form of the agent among its resources.
async function withShellCopy(body, script = stubScript) {
  const folder = await mkdtemp(path.join(tmpdir(), 'orbitdesk-lonely-shell-'));
  try {
    const appPath = path.join(folder, 'orbitdesk-edge');
    await copyFile(path.join(buildDir, 'orbitdesk-edge'), appPath);
    const scriptPath = path.join(folder, 'resources', 'python', 'ws_sidecar.py');
    await mkdir(path.dirname(scriptPath), { recursive: true });
    await writeFile(scriptPath, script);
    await body(appPath, scriptPath);
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

async function withApp(body, { appPath, env } = {}) {
  assert.equal(await accepts(), false, `port ${port} must be free before the test starts`);
  const dirs = await makeAppDirs();
  let app;
  try {
    app = await launchApp({ dirs, appPath, env });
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
        assert.equal(await agentToken(app), null, 'no token before an agent was launched');
        assert.deepEqual(await app.invoke('start_websocket_sidecar'), { ok: true, value: port });
        const answer = await plainGet();
        assert.equal(answer.status, 200);
        assert.match(answer.body, /OrbitDesk edge agent/);

        const sidecars = await sidecarProcesses(app.pid);
        assert.equal(sidecars.length, 1, JSON.stringify(sidecars));
        assert.deepEqual(sidecars[0].argv.slice(1), ['--port', String(port)]);
        const environment = (await readFile(`/proc/${sidecars[0].pid}/environ`, 'utf8')).split(
          '\0',
        );
        assert.ok(environment.includes('PYTHONIOENCODING=utf-8'));
        assert.ok(environment.includes('PYTHONUTF8=1'));

        // The page gets the launch token the agent was started with; it travels only in the
        // agent's environment, which the agent wipes before it listens (so that no program it
        // runs can read it there), never on its command line, in the log or on standard output.
        const token = await agentToken(app);
        assert.match(token, /^[0-9a-f]{64}$/);
        assert.ok(!environment.some((line) => line.includes(token)));
        assert.ok(!sidecars[0].argv.join(' ').includes(token));
        assert.ok(!(await app.readLog()).includes(token));
        assert.ok(!app.stdout().includes(token));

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
        await waitUntilFree();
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
        assert.equal(await agentToken(app), null, 'no token for an agent this shell did not start');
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
        await waitUntilFree();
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
      const firstToken = await agentToken(app);

      const before = await app.readLog();
      assert.deepEqual(await app.invoke('stop_websocket_sidecar'), { ok: true, value: null });
      linesInOrder((await app.readLog()).slice(before.length), [
        'Terminated managed WebSocket sidecar process',
        'WebSocket side-car terminated (Drop)',
        `Attempting to kill process on port ${port}`,
        'WebSocket sidecar cleanup completed',
      ]);
      await waitUntilFree();
      assert.equal(await isRunning(first.pid), false, 'the first agent ended');
      assert.equal(await agentToken(app), null, 'the token went with the stopped agent');
      assert.deepEqual(await app.invoke('get_websocket_port'), { ok: true, value: port });

      const beforeRestart = await app.readLog();
      assert.deepEqual(await app.invoke('start_websocket_sidecar'), { ok: true, value: port });
      assert.doesNotMatch(
        (await app.readLog()).slice(beforeRestart.length),
        /already running in this process|already in use/,
      );
      const [second] = await sidecarProcesses(app.pid);
      assert.ok(second && second.pid !== first.pid, 'a new agent was launched');
      const secondToken = await agentToken(app);
      assert.match(secondToken, /^[0-9a-f]{64}$/);
      assert.notEqual(secondToken, firstToken, 'each launch has a token of its own');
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
      await waitUntilFree();
    });
  });

  test('without the packaged agent beside the shell the start fails and nothing is launched', async () => {
    await withShellCopy(async (appPath) => {
      // "true" is not "1": the Python script, although present, is not chosen.
      await withApp(
        async (app) => {
          const answer = await app.invoke('start_websocket_sidecar');
          assert.equal(answer.ok, false, JSON.stringify(answer));
          assert.match(answer.error, /^Failed to spawn sidecar: \S/);
          assert.deepEqual(
            (await processesBelow(app.pid)).filter(({ argv }) =>
              /python|sidecar/.test(argv.join(' ')),
            ),
            [],
            'neither an agent nor a Python fallback was started',
          );
          assert.equal(await accepts(), false);
          assert.deepEqual(await app.invoke('get_websocket_port'), { ok: true, value: port });
          const log = await app.readLog();
          assert.match(
            log,
            /Running in sidecar executable mode \(is_dev_mode: false, force_python: false, force_production: false\)/,
          );
          assert.doesNotMatch(log, /Falling back to Python script/);
        },
        { appPath, env: { ORBITDESK_FORCE_PYTHON: 'true' } },
      );
    });
  });

  test('ORBITDESK_FORCE_PYTHON=1 runs the script with python3 and relays its output', async () => {
    await withShellCopy(async (appPath, scriptPath) => {
      await withApp(
        async (app) => {
          assert.deepEqual(await app.invoke('start_websocket_sidecar'), { ok: true, value: port });
          const log = await app.readLog();
          assert.ok(
            log.includes(
              '[INFO][orbitdesk_edge_lib] Running in Python script mode (is_dev_mode: false, force_python: true, force_production: true)\n',
            ),
          );
          assert.ok(log.includes(`Using Python script at: "${scriptPath}"\n`));
          assert.equal((await plainGet()).body, 'script agent');

          // The script writes CR LF and trailing blanks: both go, and one line feed ends the line.
          // Standard output and error interleave in arrival order, so each line is looked for alone.
          const relayed = [
            `Py stdout: args=${scriptPath} --port 9528 utf8=1 encoding=utf-8\n`,
            'Py stdout: zwölf Äpfel\n',
            'Py stderr: warming up\n',
          ];
          await pollUntil(
            () => relayed.every((line) => app.stdout().includes(line)),
            () => `${JSON.stringify(relayed)} in the output:\n${app.stdout()}`,
          );

          const [script] = (await processesBelow(app.pid)).filter(({ argv }) =>
            argv.includes(scriptPath),
          );
          assert.ok(script, 'the script runs as a child of the shell');
          await app.close();
          assert.equal(await isRunning(script.pid), false, 'closing the window ended the script');
          await waitUntilFree();
        },
        { appPath, env: { ORBITDESK_FORCE_PYTHON: '1', ORBITDESK_FORCE_PRODUCTION: '1' } },
      );
    });
  });
  test('an agent that never listens fails the start after ten seconds and keeps being relayed', async () => {
    await withShellCopy(async (appPath, scriptPath) => {
      let script;
      try {
        await withApp(
          async (app) => {
            const answer = await app.invoke('start_websocket_sidecar');
            assert.deepEqual(answer, {
              ok: false,
              error: 'Timeout waiting for sidecar to be ready on port 9528 after 10 seconds',
            });
            [script] = (await processesBelow(app.pid)).filter(({ argv }) =>
              argv.includes(scriptPath),
            );
            assert.ok(script, 'the child is left running');
            const seen = app.stdout().length;
            await pollUntil(
              () => app.stdout().slice(seen).includes('Py stdout: still starting\n'),
              'more relayed lines after the failure',
            );

            // Nothing was recorded: the close only sweeps the port.
            await app.close();
            assert.doesNotMatch(await app.readLog(), /Terminated managed|terminated \(Drop\)/);
          },
          { appPath, env: { ORBITDESK_FORCE_PYTHON: '1' } },
        );
      } finally {
        if (script) await killIfRunning(script.pid);
      }
    }, neverListens);
  });
  test('closing the window while a start waits for the agent ends the app at once', async () => {
    await withShellCopy(async (appPath, scriptPath) => {
      let script;
      try {
        await withApp(
          async (app) => {
            await app.execute("window.__ORBITDESK__.invoke('start_websocket_sidecar')");
            await app.waitForLog(/Waiting for sidecar to be ready on port 9528\.\.\./);
            [script] = (await processesBelow(app.pid)).filter(({ argv }) =>
              argv.includes(scriptPath),
            );
            const closing = Date.now();
            await app.close({ timeout: 15000 });
            const took = Date.now() - closing;
            assert.equal(await app.isRunning(), false);
            // The wait has about ten seconds left; an exit bound to it is not "at once".
            assert.ok(took < 4000, `the app ended ${took} ms after the close`);
          },
          { appPath, env: { ORBITDESK_FORCE_PYTHON: '1' } },
        );
      } finally {
        if (script) await killIfRunning(script.pid);
      }
    }, neverListens);
  });
});
