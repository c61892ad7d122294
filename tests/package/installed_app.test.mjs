// The app as the package installs it: the executable unpacked from the .deb (script/test-package
// sets ORBITDESK_PACKAGE_ROOT) runs under Xvfb, starts the agent that lies beside it, signs in,
// leaves the packaged link handler alone, and closes with nothing left on the agent's port.
import assert from 'node:assert/strict';
import { readFile, readlink, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  descendants,
  isListening,
  isRunning,
  launchApp,
  makeAppDirs,
  parentOf,
  pollUntil,
  removeAppDirs,
} from '../desktop/harness.mjs';

const root = process.env.ORBITDESK_PACKAGE_ROOT;
const KEY = 'odk-package-7c41d9e0a2b5';
const ACCOUNT = 'Package Account';
const AGENT_PORT = 9528;
const MAIN_HEADING = 'AI Integrations';

let dirs;
let app;
before(async () => {
  assert.ok(root, 'ORBITDESK_PACKAGE_ROOT names the unpacked package');
  dirs = await makeAppDirs();
  const keysFile = path.join(dirs.root, 'agent-keys.json');
  await writeFile(keysFile, JSON.stringify({ [KEY]: ACCOUNT }));
  app = await launchApp({
    dirs,
    appPath: path.join(root, 'usr/bin/orbitdesk-edge'),
    env: { ORBITDESK_AGENT_KEYS_FILE: keysFile },
  });
});
after(async () => {
  if (app && (await app.isRunning())) await app.close();
  if (dirs) await removeAppDirs(dirs);
});

test('the unpacked app signs in with the agent from its own folder', async () => {
  await pollUntil(
    async () => (await app.execute('return !!document.querySelector("#apiKey")')) === true,
    'the sign-in screen',
  );
  await app.type('#apiKey', KEY);
  await app.click('form button[type=submit]');
  await pollUntil(
    async () =>
      (await app.execute('return document.querySelector("h1")?.textContent')) === MAIN_HEADING,
    'the main screen',
    { timeout: 20000 },
  );

  // The agents the shell launched: its own children (the watchdog an agent forks for itself runs
  // the same executable one level further down).
  const agents = [];
  for (const pid of await descendants(app.pid)) {
    const exe = await readlink(`/proc/${pid}/exe`).catch(() => '');
    if (exe.endsWith('/orbitdesk-edge-sidecar') && (await parentOf(pid)) === app.pid) {
      agents.push({ pid, exe });
    }
  }
  assert.equal(agents.length, 1, 'one agent runs');
  assert.equal(agents[0].exe, path.join(root, 'usr/lib/orbitdesk-edge/orbitdesk-edge-sidecar'));

  const log = await readFile(app.logFile, 'utf8');
  assert.equal(log.includes(KEY), false, 'the log holds no whole key');
  // The packaged desktop entry owns the links: no per-user entry or default shadows it.
  for (const file of [
    path.join(dirs.data, 'applications', 'orbitdeskedge-handler.desktop'),
    path.join(dirs.config, 'mimeapps.list'),
  ]) {
    await assert.rejects(readFile(file), { code: 'ENOENT' }, `${file} was not written`);
  }

  await app.close();
  assert.equal(await app.isRunning(), false, 'the app ended');
  assert.equal(await isRunning(agents[0].pid), false, 'the agent ended');
  assert.equal(await isListening(AGENT_PORT), false, `nothing listens on ${AGENT_PORT}`);
});
