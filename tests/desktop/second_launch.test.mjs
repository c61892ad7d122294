// A second launch while the app runs (the desktop opening a link of the app's scheme): it hands
// its arguments to the running instance and exits 0. One window, one agent, and the running
// agent is left alone, also once the second process is gone.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile, readdir } from 'node:fs/promises';
import { request } from 'node:http';
import { test } from 'node:test';

import { isRunning, launchApp, parentOf } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function commandLine(pid) {
  try {
    return (await readFile(`/proc/${pid}/cmdline`, 'utf8')).split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

// Every process of this machine running `program` (matched on the program's path) whose parent
// runs something else: a process the program forks for itself (the agent's watchdog) is part of
// the one it came from.
async function processesOf(program) {
  const running = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const argv = await commandLine(entry);
    if (argv[0] === program && (await isRunning(Number(entry)))) running.push(Number(entry));
  }
  const found = [];
  for (const pid of running) {
    if (!running.includes(await parentOf(pid))) found.push(pid);
  }
  return found;
}

// The environment of a running process, so that the second launch sees the same profile,
// display and runtime folder as the first.
async function environmentOf(pid) {
  const entries = (await readFile(`/proc/${pid}/environ`, 'utf8')).split('\0').filter(Boolean);
  return Object.fromEntries(
    entries.map((entry) => [
      entry.slice(0, entry.indexOf('=')),
      entry.slice(entry.indexOf('=') + 1),
    ]),
  );
}

function run(program, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, output, pid: child.pid });
    });
  });
}

// The top-level windows of the X display, one line each with its title.
async function topLevelWindows(display) {
  const { output } = await run('xwininfo', ['-root', '-children'], {
    ...process.env,
    DISPLAY: display,
  });
  return output.split('\n').filter((line) => /^\s+0x[0-9a-f]+ /.test(line));
}

function plainGet() {
  return new Promise((resolve, reject) => {
    const req = request(
      { host: '127.0.0.1', port: 9528, path: '/', agent: false, headers: { connection: 'close' } },
      (response) => {
        response.resume();
        response.on('end', () => resolve(response.statusCode));
      },
    );
    req.setTimeout(2000, () => req.destroy(new Error('no answer within 2 s')));
    req.on('error', reject);
    req.end();
  });
}

test('a second launch with a key link hands over, exits 0 and changes nothing', async () => {
  const key = 'odk-second-launch-4b2d-4e8f-9a6b-5c1d';
  const app = await launchApp();
  try {
    assert.deepEqual(await app.invoke('start_websocket_sidecar'), { ok: true, value: 9528 });
    const agentProgram = app.binary.replace(/orbitdesk-edge$/, 'orbitdesk-edge-sidecar');
    const [agent, ...moreAgents] = await processesOf(agentProgram);
    assert.ok(agent, 'the first instance launched its agent');
    assert.deepEqual(moreAgents, []);
    const token = await app.executeAsync(
      'const done = arguments[0]; window.__ORBITDESK__.agent.token().then(done, () => done(null));',
    );
    const logBefore = await app.readLog();

    const environment = await environmentOf(app.pid);
    const title = (await app.builtin('window.title')).value;
    assert.equal(typeof title, 'string');
    const second = await run(app.binary, [`orbitdeskedge://auth/apikey/${key}`], environment);
    assert.deepEqual(
      { code: second.code, signal: second.signal },
      { code: 0, signal: null },
      second.output,
    );
    assert.match(second.output, /already running/);

    // Give anything the second launch might have set off (a sweep of the port, a second agent)
    // time to show.
    await sleep(500);
    assert.ok(await app.isRunning(), 'the first instance still runs');
    assert.deepEqual(await processesOf(app.binary), [app.pid], 'one instance of the app');
    assert.deepEqual(await processesOf(agentProgram), [agent], 'the same single agent');
    assert.equal(await plainGet(), 200, 'the agent still serves');
    assert.equal(
      await app.executeAsync(
        'const done = arguments[0]; window.__ORBITDESK__.agent.token().then(done, () => done(null));',
      ),
      token,
      'the agent and its token are the ones from before',
    );
    assert.deepEqual(
      (await app.invoke('get_cli_args')).value.slice(1),
      ['--automation'],
      'the first instance keeps its own arguments',
    );
    const logAfter = (await app.readLog()).slice(logBefore.length);
    assert.doesNotMatch(
      logAfter,
      /API KEY DETECTED|Attempting to kill|Starting|sidecar/i,
      logAfter,
    );
    for (const [where, text] of [
      ['second launch output', second.output],
      ['log file', await app.readLog()],
      ['first instance output', app.stdout()],
    ]) {
      assert.ok(!text.includes(key.slice(8)), `the key appears in the ${where}`);
    }
    const windows = await topLevelWindows(environment.DISPLAY);
    assert.equal(
      windows.filter((line) => line.includes(`"${title}"`)).length,
      1,
      windows.join('\n'),
    );
  } finally {
    await app.close();
  }
});
