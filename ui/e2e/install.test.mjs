// The install road in a real Chromium against the reference agent: sign in, open the catalog
// browser from the add tile, find Google Drive, install it with a token, see the agent start it,
// and find the server in the agent's configuration file.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { AGENT_NAME, findAgent, repoDir, startPageRig, typeSignInKey, uiDir } from './support.mjs';

const resultsDir = path.join(uiDir, 'test-results');
const KEY = 'od-e2e-install-3b9c1d7e';
const TOKEN = 'e2e-drive-token-6a5b4c3d2e1f';

// A login shell whose profile puts a stand-in "npx" first on PATH: the installed server then runs
// as the fixture MCP server, with no package download at test time. Answers the shell's path.
function writeLoginShell(dir) {
  const fixture = path.join(repoDir, 'tests/agent_servers/fixtures/fixture_mcp_server.py');
  const bin = path.join(dir, 'profile-bin');
  mkdirSync(bin);
  writeFileSync(path.join(bin, 'npx'), `#!/bin/sh\nexec /usr/bin/python3 '${fixture}'\n`);
  chmodSync(path.join(bin, 'npx'), 0o755);
  const shell = path.join(dir, 'login-shell');
  writeFileSync(shell, `#!/bin/sh\nPATH='${bin}':"$PATH"\nexport PATH\nexec /bin/sh -c "$2"\n`);
  chmodSync(shell, 0o755);
  return shell;
}

const skip = findAgent() ? false : `${AGENT_NAME} is not built (no build*/ folder holds it)`;
let shellDir;
let rig;

before(async () => {
  if (skip) return;
  mkdirSync(resultsDir, { recursive: true });
  shellDir = mkdtempSync(path.join(os.tmpdir(), 'orbitdesk-install-shell-'));
  rig = await startPageRig({
    name: 'install-e2e',
    key: KEY,
    account: 'Install Account',
    env: { ...process.env, SHELL: writeLoginShell(shellDir) },
  });
});

after(async () => {
  await rig?.close();
  if (shellDir) rmSync(shellDir, { recursive: true, force: true });
});

test('installing Google Drive from the catalog browser reaches the agent', { skip }, async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const pageErrors = [];
  const consoleLines = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  // Each console line with its arguments as values, so a token inside a record is seen too.
  page.on('console', (message) =>
    consoleLines.push(
      Promise.all(message.args().map((arg) => arg.jsonValue().catch(() => String(arg)))).then(
        (values) => JSON.stringify(values),
      ),
    ),
  );
  await typeSignInKey(page, rig.baseUrl, KEY);
  await page.getByRole('button', { name: 'Connect' }).click();
  await page.getByRole('heading', { name: 'AI Integrations' }).waitFor({ timeout: 15_000 });

  await page.getByRole('button', { name: /Add new integration/ }).click();
  const catalog = page.getByRole('dialog', { name: 'Add New Integrations' });
  await catalog.getByPlaceholder('Search available integrations...').fill('drive');
  // The one match, then the row for a server the catalog lacks, which is always last.
  const rows = catalog.getByRole('listitem');
  assert.equal(await rows.count(), 2);
  assert.match(await rows.last().innerText(), /Custom server/);
  await catalog.getByRole('button', { name: 'Install Google Drive' }).click();

  const dialog = page.getByRole('dialog', { name: 'Install - google-drive' });
  await dialog.getByLabel('Value of GDRIVE_CREDENTIALS_PATH', { exact: true }).fill(TOKEN);
  await page.screenshot({ path: path.join(resultsDir, 'install-dialog.png') });
  await dialog.getByRole('button', { name: 'Install Server' }).click();
  // The agent starts what was installed and reports its status on the card.
  await page
    .locator('article[data-server-id="google-drive"]')
    .getByText('RUNNING')
    .waitFor({ timeout: 10_000 });
  await page.screenshot({ path: path.join(resultsDir, 'install-grid.png') });

  const deadline = Date.now() + 10_000;
  let record;
  for (;;) {
    record = JSON.parse(readFileSync(path.join(rig.dataDir, 'edge_config.json'), 'utf8'));
    if (record.installedMCPs['google-drive'] || Date.now() > deadline) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.deepEqual(record.mcp_json.mcpServers['google-drive'], {
    command: 'npx',
    args: ['-y', '@modelcontextprotocol/server-gdrive'],
    // The token itself is kept apart (keyring, else the agent's secrets file).
    env: { GDRIVE_CREDENTIALS_PATH: '${keyring:google-drive/GDRIVE_CREDENTIALS_PATH}' },
  });
  assert.ok(!readFileSync(path.join(rig.dataDir, 'edge_config.json'), 'utf8').includes(TOKEN));
  assert.equal(record.installedMCPs['google-drive'].status, 'INSTALLING');
  const lines = await Promise.all(consoleLines);
  assert.ok(lines.length > 0, 'the console was recorded');
  assert.deepEqual(
    lines.filter((line) => line.includes(TOKEN)),
    [],
    'no console line holds the token',
  );
  assert.deepEqual(pageErrors, []);
  await context.close();
});
