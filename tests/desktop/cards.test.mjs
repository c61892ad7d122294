// The server cards on the main screen: the real app under Xvfb with the reference agent, which
// starts from a configuration written here and runs its servers. Catalog servers are recognised by
// what they run, unknown ones are shown as custom, the search and the category menu filter the
// grid, and "Remove" takes a server out of the agent's files.
import assert from 'node:assert/strict';
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  appIdentifier,
  launchApp,
  makeAppDirs,
  pollUntil,
  removeAppDirs,
  repoRoot,
} from './harness.mjs';
import { clickText, saveScreenshot, signIn, waitForValue, writeKeysFile } from './pageSupport.mjs';

const KEY = 'odk-cards-4e1b7c90d2a6';
const GMAIL_ARGS = ['-y', '@orbitdesk/server-gmail-autoauth-mcp'];
const CUSTOM_ARGS = ['/opt/notes/server.js', '--stdio'];

const agentDir = (dirs) => path.join(dirs.data, appIdentifier, 'agent');

const launch = (command, args, env = {}) => ({ command, args, env });
const installed = (serverId, fields) => ({
  serverId,
  id: serverId,
  env: {},
  tools: [],
  registryId: serverId,
  ...fields,
});

const FIXTURE = path.join(repoRoot, 'tests/agent_servers/fixtures/fixture_mcp_server.py');

// A login shell whose profile puts a stand-in "npx" first on PATH: the Gmail server then runs as
// the fixture MCP server, with no package download at test time. Answers the shell's path.
async function writeLoginShell(dirs) {
  const bin = path.join(dirs.root, 'profile-bin');
  await mkdir(bin, { recursive: true });
  const npx = path.join(bin, 'npx');
  await writeFile(npx, `#!/bin/sh\nexec /usr/bin/python3 '${FIXTURE}'\n`);
  await chmod(npx, 0o755);
  const shell = path.join(dirs.root, 'login-shell');
  await writeFile(shell, `#!/bin/sh\nPATH='${bin}':"$PATH"\nexport PATH\nexec /bin/sh -c "$2"\n`);
  await chmod(shell, 0o755);
  return shell;
}

// The agent's own files as a user would have them after installing two servers earlier.
async function writeAgentConfiguration(dirs) {
  const dir = agentDir(dirs);
  await mkdir(dir, { recursive: true });
  const mcpJson = {
    mcpServers: {
      'gmail-work': launch('npx', GMAIL_ARGS, { GMAIL_CREDENTIALS_PATH: '~/work.json' }),
      'notes-tool': launch('node', CUSTOM_ARGS),
    },
  };
  const record = {
    id: '6f1d2c3b-8e4a-4b5c-9d7e-0a1b2c3d4e5f',
    name: 'Cards Test Edge',
    workspacepaths: [],
    ownerId: '',
    status: 'OFFLINE',
    isShellEnabled: false,
    isFileSystemEnabled: false,
    createdAt: 1765870000000,
    installedMCPs: {
      orbitdesk: installed('orbitdesk', {
        id: 'orbitdesk-builtin',
        command: 'builtin',
        args: [],
        registryId: 'orbitdesk',
        status: 'RUNNING',
      }),
      'gmail-work': installed('gmail-work', {
        command: 'npx',
        args: GMAIL_ARGS,
        registryId: 'gmail',
        status: 'running',
      }),
      'notes-tool': installed('notes-tool', {
        command: 'node',
        args: CUSTOM_ARGS,
        status: 'STOPPED',
      }),
    },
    mcp_json: mcpJson,
    mcp_config_path: path.join(dir, 'mcp_config.json'),
  };
  await writeFile(path.join(dir, 'edge_config.json'), JSON.stringify(record));
  await writeFile(path.join(dir, 'mcp_config.json'), JSON.stringify(mcpJson));
}

// The grid as the user sees it.
const GRID_STATE = `
  return [...document.querySelectorAll('article[data-server-id]')].map((card) => {
    const badge = card.querySelector('[data-testid=status-badge]');
    const img = card.querySelector('img');
    return {
      serverId: card.dataset.serverId,
      title: card.querySelector('h3')?.textContent,
      chip: card.querySelector('h3')?.nextElementSibling?.dataset?.testid === 'status-badge'
        ? null : card.querySelector('h3')?.nextElementSibling?.textContent ?? null,
      icon: img?.getAttribute('src'),
      iconLoaded: !!img && img.complete && img.naturalWidth > 0,
      description: card.querySelector('p')?.textContent,
      badge: badge?.textContent,
      badgeColour: badge ? getComputedStyle(badge).color : null,
    };
  });`;

const titles = (cards) => cards.map((card) => card.title);

async function waitForGrid(app, check, description) {
  return waitForValue(app, GRID_STATE, check, description);
}

async function chooseCategory(app, category) {
  await app.click('button[aria-label="Filter by category"]');
  await waitForValue(
    app,
    "return document.querySelectorAll('[data-radix-menu-content] [role=menuitem]').length",
    (count) => count > 0,
    'the category menu',
  );
  await clickText(app, '[data-radix-menu-content] [role=menuitem]', category);
}

describe('server cards against the reference agent', () => {
  let dirs;
  let app;

  before(async () => {
    dirs = await makeAppDirs();
    await writeAgentConfiguration(dirs);
    const keysFile = await writeKeysFile(dirs, { [KEY]: 'Cards Account' });
    const shell = await writeLoginShell(dirs);
    app = await launchApp({ dirs, env: { ORBITDESK_AGENT_KEYS_FILE: keysFile, SHELL: shell } });
    await signIn(app, KEY);
  });

  after(async () => {
    if (app && (await app.isRunning())) await app.close();
    if (dirs) await removeAppDirs(dirs);
  });

  test('the grid shows one built-in card, the Gmail server by its launch data and the custom one', async () => {
    // The statuses are the agent's: the Gmail server runs, the custom one's script does not exist.
    const cards = await waitForGrid(
      app,
      (c) =>
        c.length === 3 &&
        c.every((card) => card.iconLoaded) &&
        c[1].badge === 'RUNNING' &&
        c[2].badge === 'ERROR',
      'three cards with their icons loaded and the servers started',
    );
    assert.deepEqual(titles(cards), ['OrbitDesk', 'Gmail MCP', 'Custom MCP (node)']);
    const [builtin, gmail, custom] = cards;
    assert.equal(builtin.badge, 'RUNNING');
    assert.equal(gmail.icon, '/logos/gmail.png');
    assert.equal(gmail.badge, 'RUNNING');
    assert.equal(gmail.badgeColour, 'rgb(16, 185, 129)');
    assert.equal(custom.icon, '/logos/default.svg');
    assert.equal(custom.description, `Unknown MCP server: node ${CUSTOM_ARGS.join(' ')}`);
    assert.equal(custom.badge, 'ERROR');
    assert.ok(
      cards.every((card) => card.chip === null),
      'no category chips under "All"',
    );
    assert.equal(
      await app.execute(
        "return [...document.querySelectorAll('[role=list][aria-label=Servers] [role=listitem]')].at(-1)?.querySelector('button')?.textContent",
      ),
      'Add new integrationBrowse and install MCP servers from the registry to extend your AI capabilities',
      'the add tile closes the grid',
    );
    await saveScreenshot(app, 'cards-grid.png');
  });

  test('the category menu lists the categories and shows the chip of the chosen one', async () => {
    await app.click('button[aria-label="Filter by category"]');
    const categories = await waitForValue(
      app,
      "return [...document.querySelectorAll('[data-radix-menu-content] [role=menuitem]')].map((i) => i.textContent)",
      (items) => items.length > 0,
      'the category menu',
    );
    assert.deepEqual(categories, ['All', 'Built-in', 'Communication', 'Custom']);
    await saveScreenshot(app, 'cards-category-menu.png');
    await clickText(app, '[data-radix-menu-content] [role=menuitem]', 'Communication');
    let cards = await waitForGrid(app, (c) => c.length === 1, 'one Communication card');
    assert.deepEqual(
      cards.map((c) => [c.title, c.chip]),
      [['Gmail MCP', 'Communication']],
    );

    await chooseCategory(app, 'Custom');
    cards = await waitForGrid(
      app,
      (c) => c.length === 1 && c[0].serverId === 'notes-tool',
      'the custom card',
    );
    assert.equal(cards[0].chip, 'Custom');

    await chooseCategory(app, 'Built-in');
    cards = await waitForGrid(
      app,
      (c) => c.length === 1 && c[0].serverId === 'orbitdesk',
      'the built-in card',
    );
    assert.deepEqual([cards[0].title, cards[0].chip], ['OrbitDesk', 'Built-in']);

    await chooseCategory(app, 'All');
    await waitForGrid(app, (c) => c.length === 3, 'all three cards again');
  });

  test('searching "custom mcp" finds the server no catalog entry describes', async () => {
    await app.click('button[aria-label="Search"]');
    await app.type('input[placeholder="Search MCP servers..."]', 'custom mcp');
    const cards = await waitForGrid(app, (c) => c.length === 1, 'one card for "custom mcp"');
    assert.equal(cards[0].serverId, 'notes-tool');
    await waitForValue(
      app,
      `return document.querySelector('input[placeholder="Search MCP servers..."]').value`,
      (value) => value === 'custom mcp',
      'the typed search term',
    );
    // The clear button shows once the growing search box stands still, then one click clears.
    await app.waitFor(`return !!document.querySelector('button[aria-label="Clear search"]')`);
    await app.click('button[aria-label="Clear search"]');
    await waitForGrid(app, (c) => c.length === 3, 'all cards after clearing the search');
    assert.equal(
      await app.execute(
        `return !!document.querySelector('input[placeholder="Search MCP servers..."]')`,
      ),
      false,
      'the search box collapsed',
    );
  });

  test('the card menu offers "Built-in" on the built-in card and "Remove" on the others', async () => {
    await app.click('article[data-server-id="orbitdesk"] button[aria-label="More options"]');
    const builtinItems = await waitForValue(
      app,
      "return [...document.querySelectorAll('[data-radix-menu-content] [role=menuitem]')].map((i) => i.textContent)",
      (items) => items.length === 4,
      'the built-in card menu',
    );
    assert.deepEqual(builtinItems, ['Configure', 'View Logs', 'Details', 'Built-in']);
    // A press outside closes it.
    await app.click('h1');
    await waitForValue(
      app,
      "return document.querySelectorAll('[data-radix-menu-content] [role=menuitem]').length",
      (count) => count === 0,
      'the menu closed',
    );

    await app.click('article[data-server-id="gmail-work"] button[aria-label="More options"]');
    const items = await waitForValue(
      app,
      "return [...document.querySelectorAll('[data-radix-menu-content] [role=menuitem]')].map((i) => i.textContent)",
      (found) => found.length === 6,
      'the Gmail card menu',
    );
    assert.deepEqual(items, ['Configure', 'View Logs', 'Details', 'Stop', 'Restart', 'Remove']);
    await saveScreenshot(app, 'cards-menu.png');
  });

  test('"Remove" deletes the server from the agent\'s edge_config.json and mcp_config.json', async () => {
    await clickText(app, '[data-radix-menu-content] [role=menuitem]', 'Remove');
    await waitForGrid(app, (c) => c.length === 2, 'the Gmail card gone');
    const readJson = async (name) =>
      JSON.parse(await readFile(path.join(agentDir(dirs), name), 'utf8'));
    const record = await pollUntil(async () => {
      const current = await readJson('edge_config.json');
      return current.installedMCPs['gmail-work'] ? null : current;
    }, "the agent's record without gmail-work");
    assert.deepEqual(Object.keys(record.installedMCPs), ['orbitdesk', 'notes-tool']);
    assert.deepEqual(Object.keys(record.mcp_json.mcpServers), ['notes-tool']);
    const mcpConfig = await readJson('mcp_config.json');
    assert.deepEqual(Object.keys(mcpConfig.mcpServers), ['notes-tool']);
    // The agent's next push keeps the card gone.
    const cards = await waitForGrid(app, (c) => c.length === 2, 'two cards');
    assert.deepEqual(titles(cards), ['OrbitDesk', 'Custom MCP (node)']);
  });
});
