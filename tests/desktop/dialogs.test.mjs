// Adding and configuring a server in the real app with the reference agent: the catalog
// browser, the install dialog, the settings dialog and the JSON editor, each change checked in
// the agent's own files. The page's console is recorded to show that no token reaches it.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { appIdentifier, makeAppDirs, pollUntil, removeAppDirs } from './harness.mjs';
import {
  BACKSPACE,
  clickText,
  launchWithKeys,
  saveScreenshot,
  signIn,
  waitForValue,
  writeKeysFile,
} from './pageSupport.mjs';

const KEY = 'odk-dialogs-8c3f1a5e7b20';
const DRIVE_TOKEN = 'drive-secret-9f8e7d6c5b4a3210';
// What the agent keeps in its files in place of the token (the value goes to the secret store).
const DRIVE_TOKEN_REFERENCE = '${keyring:google-drive/GDRIVE_CREDENTIALS_PATH}';
const NEW_SERVER = '"notes": {"command": "node", "args": ["notes.js"]},';

const agentFile = (dirs, name) => path.join(dirs.data, appIdentifier, 'agent', name);
const readAgentJson = async (dirs, name) =>
  JSON.parse(await readFile(agentFile(dirs, name), 'utf8'));

// Keeps every console line the page writes from now on, arguments serialised as JSON.
const RECORD_CONSOLE = `
  window.__consoleLines = [];
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      window.__consoleLines.push(args.map((arg) => {
        if (typeof arg === 'string') return arg;
        if (arg instanceof Error) return arg.stack || String(arg);
        try { return JSON.stringify(arg); } catch { return String(arg); }
      }).join(' '));
      original(...args);
    };
  }`;

const OPEN_DIALOG = `
  const dialog = document.querySelector('[role=dialog]');
  return dialog ? { title: dialog.querySelector('h2')?.textContent ?? null } : null;`;

async function waitForDialog(app, title) {
  return waitForValue(app, OPEN_DIALOG, (d) => d?.title === title, `the dialog "${title}"`);
}

async function agentRecordWhere(dirs, check, description) {
  return pollUntil(async () => {
    const record = await readAgentJson(dirs, 'edge_config.json');
    return check(record) ? record : null;
  }, description);
}

describe('adding and configuring servers against the reference agent', () => {
  let dirs;
  let app;

  before(async () => {
    dirs = await makeAppDirs();
    const keysFile = await writeKeysFile(dirs, { [KEY]: 'Dialogs Account' });
    app = await launchWithKeys(dirs, keysFile);
    await app.execute(RECORD_CONSOLE);
    await signIn(app, KEY);
  });

  after(async () => {
    if (app && (await app.isRunning())) await app.close();
    if (dirs) await removeAppDirs(dirs);
  });

  test('the add tile opens the catalog browser; "drive" finds Google Drive', async () => {
    await clickText(
      app,
      'button',
      'Add new integrationBrowse and install MCP servers from the registry to extend your AI capabilities',
    );
    await waitForDialog(app, 'Add New Integrations');
    await app.type('input[placeholder="Search available integrations..."]', 'drive');
    const listed = await waitForValue(
      app,
      "return [...document.querySelectorAll('[role=dialog] li')].map((row) => row.dataset.registryId)",
      (ids) => ids.length === 2,
      'one entry for "drive", then the custom server',
    );
    assert.deepEqual(listed, ['google-drive', 'custom']);
    await saveScreenshot(app, 'dialogs-catalog-browser.png');
  });

  test('installing Google Drive with a token writes it to the agent, status INSTALLING', async () => {
    await app.click('button[aria-label="Install Google Drive"]');
    await waitForDialog(app, 'Install - google-drive');
    const valueField = 'input[aria-label="Value of GDRIVE_CREDENTIALS_PATH"]';
    assert.equal(
      await app.execute(`return document.querySelector('${valueField}').type`),
      'password',
      'the token is masked',
    );
    await app.type(valueField, DRIVE_TOKEN);
    await saveScreenshot(app, 'dialogs-install.png');
    await clickText(app, '[role=dialog] button', 'Install Server');

    const record = await agentRecordWhere(
      dirs,
      (r) => r.installedMCPs['google-drive'],
      'the installed Google Drive server in edge_config.json',
    );
    assert.deepEqual(record.mcp_json.mcpServers['google-drive'], {
      command: 'npx',
      args: ['-y', '@modelcontextprotocol/server-gdrive'],
      env: { GDRIVE_CREDENTIALS_PATH: DRIVE_TOKEN_REFERENCE },
    });
    assert.equal(record.installedMCPs['google-drive'].status, 'INSTALLING');
    assert.equal(
      record.installedMCPs['google-drive'].env.GDRIVE_CREDENTIALS_PATH,
      DRIVE_TOKEN_REFERENCE,
    );
    await waitForValue(
      app,
      'return document.querySelector(\'article[data-server-id="google-drive"] [data-testid=status-badge]\')?.textContent ?? null',
      (badge) => badge === 'INSTALLING',
      'the new card with its INSTALLING badge',
    );
  });

  test('renaming a variable in "Settings" and saving reaches the agent', async () => {
    await app.click('article[data-server-id="google-drive"] button[aria-label="Settings"]');
    await waitForDialog(app, 'Settings - google-drive');
    const nameField = 'input[aria-label="Name of GDRIVE_CREDENTIALS_PATH"]';
    await app.type(nameField, BACKSPACE.repeat('PATH'.length) + 'FILE');
    await saveScreenshot(app, 'dialogs-settings.png');
    await clickText(app, '[role=dialog] button', 'Save Changes');

    const record = await agentRecordWhere(
      dirs,
      (r) => r.mcp_json.mcpServers['google-drive']?.env?.GDRIVE_CREDENTIALS_FILE,
      'the renamed variable in edge_config.json',
    );
    // The value stays where it is kept: the renamed variable refers to it.
    assert.deepEqual(record.mcp_json.mcpServers['google-drive'].env, {
      GDRIVE_CREDENTIALS_FILE: DRIVE_TOKEN_REFERENCE,
    });
    assert.equal(record.installedMCPs['google-drive'].status, 'STARTING');
    const mcpConfig = await readAgentJson(dirs, 'mcp_config.json');
    assert.deepEqual(mcpConfig.mcpServers['google-drive'].env, {
      GDRIVE_CREDENTIALS_FILE: DRIVE_TOKEN_REFERENCE,
    });
  });

  test('a server typed into the JSON view reaches mcp_config.json; [] shows the banner', async () => {
    await app.click('button[aria-label="JSON View"]');
    const field = 'textarea[aria-label="MCP servers as JSON"]';
    await waitForValue(app, `return !!document.querySelector('${field}')`, Boolean, 'the editor');
    // With the field focused, typing goes where the caret is: just inside the opening brace.
    await app.click(field);
    await app.execute(`document.querySelector('${field}').setSelectionRange(1, 1)`);
    await app.type(field, NEW_SERVER);

    const mcpConfig = await pollUntil(async () => {
      const current = await readAgentJson(dirs, 'mcp_config.json');
      return current.mcpServers.notes ? current : null;
    }, 'the typed server in mcp_config.json');
    assert.deepEqual(mcpConfig.mcpServers.notes, {
      command: 'node',
      args: ['notes.js'],
    });
    assert.ok(mcpConfig.mcpServers['google-drive'], 'the other server stays');
    // Installed as from the catalog, so that the agent runs it and it gets a card.
    const installed = await agentRecordWhere(
      dirs,
      (r) => r.installedMCPs.notes,
      'the typed server installed in edge_config.json',
    );
    assert.equal(installed.installedMCPs.notes.command, 'node');
    await saveScreenshot(app, 'dialogs-json-editor.png');
    await app.click('button[aria-label="Visual View"]');
    await waitForValue(
      app,
      'return !!document.querySelector(\'article[data-server-id="notes"]\')',
      Boolean,
      'the card of the typed server',
    );
    await app.click('button[aria-label="JSON View"]');
    await waitForValue(app, `return !!document.querySelector('${field}')`, Boolean, 'the editor');

    await app.execute(`document.querySelector('${field}').select()`);
    await app.type(field, '[]');
    const bannerText = await waitForValue(
      app,
      "return document.querySelector('[role=alert]')?.textContent ?? null",
      (text) => text !== null && !text.startsWith('Invalid'),
      'the banner for []',
    );
    assert.equal(bannerText, 'JSON must be an object with serverId as keys.');
    await saveScreenshot(app, 'dialogs-json-banner.png');
    const after = await readAgentJson(dirs, 'mcp_config.json');
    assert.ok(after.mcpServers.notes, '[] saved nothing');
  });

  test('the console never held the token in the clear', async () => {
    const lines = await app.execute('return window.__consoleLines');
    assert.ok(lines.length > 0, 'the console was recorded');
    const leaking = lines.filter((line) => line.includes(DRIVE_TOKEN));
    assert.deepEqual(leaking, []);
    const logs = (await app.readLog()) + app.stdout();
    assert.equal(logs.includes(DRIVE_TOKEN), false, 'the app log holds no token');
  });
});
