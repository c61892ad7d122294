// A server's token in the system keyring, clicked through the real app: the app runs in a private
// D-Bus session with an unlocked keyring. The token typed into the install dialog lands in the
// keyring (read back with secret-tool in the same session), never in a file of the app's folders
// or its log; the JSON view shows the reference; the server starts with the value in its
// environment; at the smallest size the settings dialog says "stored in keyring" and shows the
// value on request.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import {
  appIdentifier,
  descendants,
  makeAppDirs,
  pollUntil,
  removeAppDirs,
  repoRoot,
} from './harness.mjs';
import {
  clickText,
  ENTER,
  launchWithKeys,
  resizeWindow,
  saveScreenshot,
  signIn,
  waitForValue,
  writeKeysFile,
} from './pageSupport.mjs';

const KEY = 'odk-keyring-71c4e9a02b5d';
const TOKEN = 'probe-secret-3e9a1c7b5d20f468';
const SERVER = 'keyring-probe';
const REFERENCE = '${keyring:keyring-probe/PROBE_TOKEN}';
const TINY_SERVER = path.join(repoRoot, 'tests/agent_servers/fixtures/tiny_mcp_server.sh');
const DEFAULT_SIZE = { width: 1000, height: 800 };
const SMALLEST_SIZE = { width: 640, height: 480 };
const OPEN_DIALOG = `
  const dialog = document.querySelector('[role=dialog]');
  return dialog ? { title: dialog.querySelector('h2')?.textContent ?? null } : null;`;
const card = `article[data-server-id="${SERVER}"]`;

const waitForDialog = (app, title) =>
  waitForValue(app, OPEN_DIALOG, (d) => d?.title === title, `the dialog "${title}"`);

async function filesUnder(folder) {
  const files = [];
  for (const entry of await readdir(folder, { withFileTypes: true, recursive: true })) {
    if (entry.isFile()) files.push(path.join(entry.parentPath ?? entry.path, entry.name));
  }
  return files;
}

async function filesHolding(folder, value) {
  const holding = [];
  for (const file of await filesUnder(folder)) {
    if ((await readFile(file)).includes(value)) holding.push(file);
  }
  return holding;
}

async function environmentOf(pid) {
  try {
    return (await readFile(`/proc/${pid}/environ`, 'utf8')).split('\0');
  } catch {
    return [];
  }
}

describe('secrets in the keyring', { timeout: 240_000 }, () => {
  let dirs;
  let app;

  before(async () => {
    dirs = await makeAppDirs();
    const keysFile = await writeKeysFile(dirs, { [KEY]: 'Keyring Account' });
    app = await launchWithKeys(dirs, keysFile, { keyring: true });
    await resizeWindow(app, DEFAULT_SIZE);
    await signIn(app, KEY);
  });

  after(async () => {
    if (app && (await app.isRunning())) await app.close();
    if (dirs) await removeAppDirs(dirs);
  });

  test('a token typed into the install dialog goes to the keyring and the server only', async () => {
    await clickText(
      app,
      'button',
      'Add new integrationBrowse and install MCP servers from the registry to extend your AI capabilities',
    );
    await waitForDialog(app, 'Add New Integrations');
    await app.type('input[placeholder="Search available integrations..."]', 'keyring probe');
    await app.click('button[aria-label="Add a custom server"]');
    await waitForDialog(app, `Install - ${SERVER}`);
    await app.type('#server-settings-command', TINY_SERVER);
    await clickText(app, '[role=dialog] button', 'Add Environment Variable');
    await app.type('input[aria-label="Name of new variable"]', 'PROBE_TOKEN' + ENTER);
    const valueField = 'input[aria-label="Value of PROBE_TOKEN"]';
    await waitForValue(app, `return !!document.querySelector('${valueField}')`, Boolean, 'the row');
    await app.type(valueField, TOKEN);
    await clickText(app, '[role=dialog] button', 'Install Server');

    await waitForValue(
      app,
      `return document.querySelector('${card} [data-testid=status-badge]')?.textContent ?? null`,
      (badge) => badge === 'RUNNING',
      'the new server running',
      { timeout: 60_000 },
    );
    const { stdout } = await promisify(execFile)(
      'secret-tool',
      ['lookup', 'app', 'orbitdesk-edge', 'server', SERVER, 'name', 'PROBE_TOKEN'],
      { env: { ...process.env, ...app.keyringEnv } },
    );
    assert.equal(stdout, TOKEN, 'the keyring holds the token');

    const agentDir = path.join(dirs.data, appIdentifier, 'agent');
    const record = JSON.parse(await readFile(path.join(agentDir, 'edge_config.json'), 'utf8'));
    assert.equal(record.mcp_json.mcpServers[SERVER].env.PROBE_TOKEN, REFERENCE);
    assert.equal(record.installedMCPs[SERVER].env.PROBE_TOKEN, REFERENCE);
    // The app's folders (the agent's files, the app's log, window state) hold no copy.
    for (const folder of [dirs.data, dirs.config]) {
      assert.deepEqual(await filesHolding(folder, TOKEN), [], `a file under ${folder}`);
    }

    const server = await pollUntil(async () => {
      for (const pid of await descendants(app.pid)) {
        if ((await environmentOf(pid)).includes(`PROBE_TOKEN=${TOKEN}`)) return pid;
      }
      return null;
    }, 'a process of the app with the token in its environment');
    assert.ok(server > 0);
  });

  test('the JSON view shows the reference, never the value', async () => {
    await app.click('button[aria-label="JSON View"]');
    const field = 'textarea[aria-label="MCP servers as JSON"]';
    const text = await waitForValue(
      app,
      `return document.querySelector('${field}')?.value ?? null`,
      (value) => value?.includes(SERVER),
      'the editor with the server',
    );
    assert.ok(text.includes(REFERENCE), text);
    assert.ok(!text.includes(TOKEN));
    await saveScreenshot(app, 'keyring-json-view.png');
    await app.click('button[aria-label="Visual View"]');
  });

  test('at the smallest size, settings say "stored in keyring" and Show reads the value', async () => {
    await resizeWindow(app, SMALLEST_SIZE);
    await app.click(`${card} button[aria-label="Settings"]`);
    await waitForDialog(app, `Settings - ${SERVER}`);
    const field = 'input[aria-label="Value of PROBE_TOKEN"]';
    const shown = `const f = document.querySelector('${field}'); return f && [f.value, f.placeholder, f.type];`;
    assert.deepEqual(await app.execute(shown), ['', 'stored in keyring', 'password']);
    await saveScreenshot(app, 'keyring-settings-stored.png');
    await app.click('button[aria-label="Show value of PROBE_TOKEN"]');
    await waitForValue(
      app,
      shown,
      (state) => state?.[0] === TOKEN && state[2] === 'text',
      'the value read from the keyring',
    );
    await clickText(app, '[role=dialog] button', 'Cancel');
    const logs = await readFile(app.logFile, 'utf8');
    assert.ok(!logs.includes(TOKEN), 'the app log holds no token');
    assert.ok(!app.stdout().includes(TOKEN), 'the console holds no token');
  });
});
