// The server panel in the real app against the reference agent running the MCP reference server,
// clicked through the pointer: what the server offers, a tool switched off for AI clients and on
// again, a tool tried from its form (its call in the activity log), an image answer, Stop and
// Start, Restart of a server that failed, and the built-in server's shell switch with a workspace
// folder; at the default window size and at the smallest the interface is laid out for.
import assert from 'node:assert/strict';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import {
  appIdentifier,
  descendants,
  launchApp,
  makeAppDirs,
  pollUntil,
  removeAppDirs,
  repoRoot,
} from './harness.mjs';
import {
  AGENT_PORT,
  clickText,
  DEFAULT_SIZE,
  EVERYTHING,
  MCP_ENDPOINT,
  resizeWindow,
  saveScreenshot,
  SEND_FROM_PAGE,
  signIn,
  SMALLEST_SIZE,
  waitForValue,
  writeKeysFile,
} from './pageSupport.mjs';
import { connectMcpClient } from '../support/mcp_client.mjs';

const KEY = 'odk-server-panel-7c2e91d04b5a';
const PANEL = '[role=dialog]';

const FIXTURE = path.join(repoRoot, 'tests/agent_servers/fixtures/fixture_mcp_server.py');

const card = (id) => `article[data-server-id="${id}"]`;
const agentDir = (dirs) => path.join(dirs.data, appIdentifier, 'agent');
const readAgentRecord = async (dirs) =>
  JSON.parse(await readFile(path.join(agentDir(dirs), 'edge_config.json'), 'utf8'));

async function agentRecordWhere(dirs, check, description) {
  let last;
  return pollUntil(
    async () => {
      last = await readAgentRecord(dirs);
      return check(last) ? last : null;
    },
    () => `${description}; the agent holds ${JSON.stringify(last?.installedMCPs)}`,
    { timeout: 20000 },
  );
}

// A server that exits at once, before it answers anything, while the marker file exists, and
// otherwise runs the fixture MCP server.
const failingLaunch = (marker) => ({
  command: 'sh',
  args: [
    '-c',
    'if [ -e "$0" ]; then echo "told to fail" >&2; exit 3; fi; exec python3 "$1"',
    marker,
    FIXTURE,
  ],
  env: {},
});

// The agent's files as a user would have them with the reference server installed, a server
// that fails while `marker` exists, and one workspace folder for the built-in tools.
async function writeAgentConfiguration(dirs, workspace, marker) {
  const dir = agentDir(dirs);
  await mkdir(dir, { recursive: true });
  const mcpJson = {
    mcpServers: {
      everything: { command: 'node', args: [EVERYTHING], env: {} },
      flaky: failingLaunch(marker),
    },
  };
  const record = {
    id: '2b7c1d9e-4f3a-4e8b-9c6d-1a2b3c4d5e6f',
    name: 'Panel Test Edge',
    workspacepaths: [workspace],
    ownerId: '',
    status: 'OFFLINE',
    isShellEnabled: false,
    isFileSystemEnabled: false,
    createdAt: 1765870000000,
    installedMCPs: {
      everything: {
        serverId: 'everything',
        id: 'everything',
        command: 'node',
        args: [EVERYTHING],
        env: {},
        tools: [],
        registryId: 'everything',
      },
      flaky: {
        serverId: 'flaky',
        id: 'flaky',
        ...failingLaunch(marker),
        tools: [],
      },
    },
    mcp_json: mcpJson,
    mcp_config_path: path.join(dir, 'mcp_config.json'),
  };
  await writeFile(path.join(dir, 'edge_config.json'), JSON.stringify(record));
  await writeFile(path.join(dir, 'mcp_config.json'), JSON.stringify(mcpJson));
}

const cardBadge = (app, id) =>
  app.execute(
    `return document.querySelector(arguments[0] + ' [data-testid=status-badge]')?.textContent ?? null`,
    [card(id)],
  );

async function waitForBadge(app, id, badge, { timeout = 60000 } = {}) {
  let last;
  await pollUntil(
    async () => (last = await cardBadge(app, id)) === badge,
    () => `the card of ${id} showing ${badge}; it shows ${last}`,
    { timeout },
  );
}

// The panel as the user sees it.
const PANEL_STATE = `
  const panel = document.querySelector('${PANEL}');
  if (!panel) return null;
  return {
    tabs: [...panel.querySelectorAll('[role=tab]')].map((tab) => tab.textContent),
    tools: [...panel.querySelectorAll('article[data-tool]')].map((tool) => tool.dataset.tool),
    items: [...panel.querySelectorAll('li code')].map((code) => code.textContent),
    text: panel.textContent,
  };`;

async function waitForPanel(app, check, description) {
  return waitForValue(app, PANEL_STATE, (state) => state !== null && check(state), description, {
    timeout: 30000,
  });
}

async function closePanel(app) {
  await clickText(app, `${PANEL} button`, 'Close');
  await waitForValue(
    app,
    `return document.querySelector('${PANEL}') === null`,
    Boolean,
    'the dialog to close',
  );
}

// Narrows the tool list to one tool, so that its row is in view.
async function filterTools(app, text) {
  const field = `${PANEL} input[aria-label="Filter tools"]`;
  const current = await app.execute('return document.querySelector(arguments[0]).value', [field]);
  await app.type(field, '\uE003'.repeat(current.length) + text);
  await waitForPanel(
    app,
    (s) => s.tools.length > 0 && s.tools.every((name) => name.includes(text)),
    `only tools holding "${text}"`,
  );
}

async function tryTool(app, name) {
  await filterTools(app, name);
  await app.click(`${PANEL} button[aria-label="Try ${name}"]`);
  await waitForValue(
    app,
    `return !!document.querySelector('${PANEL} form[aria-label="Arguments of ${name}"]')`,
    Boolean,
    `the form of ${name}`,
  );
}

async function callFromForm(app) {
  await clickText(app, `${PANEL} button[type=submit]`, 'Call');
  return waitForValue(
    app,
    `const result = document.querySelector('${PANEL} [data-testid=tool-result]');
     const failure = document.querySelector('${PANEL} [role=alert]');
     if (!result && !failure) return null;
     const image = result?.querySelector('img');
     // A data URL still decodes after the answer is drawn; a broken one ends complete but empty.
     if (image && !image.complete) return null;
     return {
       text: result?.textContent ?? null,
       failure: failure?.textContent ?? null,
       error: result?.dataset.error === 'true',
       image: image ? { loaded: image.complete && image.naturalWidth > 0, src: image.src.slice(0, 22) } : null,
       took: document.querySelector('${PANEL} section[aria-label=Result]')?.textContent ?? null,
     };`,
    Boolean,
    'the answer of the call',
    { timeout: 30000 },
  );
}

const toolNames = async (client) => {
  const { result } = await client.request('tools/list');
  return result.tools.map((tool) => tool.name);
};

describe('the server panel against the reference agent', () => {
  let dirs;
  let app;
  let client;
  let workspace;
  let failMarker;

  before(async () => {
    dirs = await makeAppDirs();
    workspace = path.join(dirs.root, 'workspace');
    await mkdir(workspace);
    failMarker = path.join(dirs.root, 'flaky-fails');
    await writeFile(failMarker, '');
    await writeAgentConfiguration(dirs, workspace, failMarker);
    const keysFile = await writeKeysFile(dirs, { [KEY]: 'Panel Account' });
    app = await launchApp({ dirs, env: { ORBITDESK_AGENT_KEYS_FILE: keysFile } });
    await resizeWindow(app, DEFAULT_SIZE);
    await signIn(app, KEY);
    await waitForBadge(app, 'everything', 'RUNNING');
    const access = await app.executeAsync(SEND_FROM_PAGE, [KEY, 'get_mcp_access', {}]);
    await app.execute('window.__pageLink.close()');
    client = await connectMcpClient(MCP_ENDPOINT, access.result?.token, { name: 'server-panel' });
  });

  // A test that fails with a dialog open leaves the next one the screen it expects.
  afterEach(async () => {
    if (await app.execute(`return document.querySelector('${PANEL}') !== null`)) {
      await app.click(`${PANEL} button:is([aria-label="Close"], [class*="close"])`);
    }
  });

  after(async () => {
    if (app && (await app.isRunning())) await app.close();
    if (dirs) await removeAppDirs(dirs);
  });

  test('at 1000x800 the tools count opens the panel with the tools, prompts and resources', async () => {
    await app.click(`${card('everything')} button[aria-label$="tools of everything: details"]`);
    const state = await waitForPanel(
      app,
      (s) => s.tools.includes('echo') && /Prompts \([1-9]/.test(s.tabs[1]),
      'the panel with the tools and the prompts counted',
    );
    assert.match(state.tabs[0], /^Tools \(\d+\)$/);
    assert.match(state.text, /RUNNING/);
    assert.ok(state.text.includes(`node ${EVERYTHING}`), 'the launch line');
    await saveScreenshot(app, 'server-panel-tools-1000x800.png');
    await clickText(app, `${PANEL} [role=tab]`, state.tabs[1]);
    await waitForPanel(app, (s) => s.items.length > 0, 'the prompts');
    await clickText(app, `${PANEL} [role=tab]`, state.tabs[2]);
    await waitForPanel(app, (s) => s.items.some((item) => item.includes('://')), 'the resources');
    await closePanel(app);
  });

  test('at 1000x800 a tool switched off leaves what AI clients see, and comes back when on', async () => {
    assert.ok((await toolNames(client)).includes('everything_echo'));
    await app.click(`${card('everything')} button[aria-label$="tools of everything: details"]`);
    await waitForPanel(app, (s) => s.tools.includes('echo'), 'the tools');
    await filterTools(app, 'echo');
    await app.click(`${PANEL} button[aria-label="Tool echo"]`);
    await agentRecordWhere(
      dirs,
      (r) => r.installedMCPs.everything.disabledTools?.includes('echo'),
      'echo switched off in the record',
    );
    await pollUntil(
      async () => !(await toolNames(client)).includes('everything_echo'),
      'everything_echo gone from tools/list',
      { timeout: 20000 },
    );
    const refused = await client.request('tools/call', {
      name: 'everything_echo',
      arguments: { message: 'hi' },
    });
    assert.ok(refused.error || refused.result?.isError, JSON.stringify(refused));

    await app.click(`${PANEL} button[aria-label="Tool echo"]`);
    await pollUntil(
      async () => (await toolNames(client)).includes('everything_echo'),
      'everything_echo back in tools/list',
      { timeout: 20000 },
    );
    const answered = await client.request('tools/call', {
      name: 'everything_echo',
      arguments: { message: 'hi' },
    });
    assert.match(answered.result?.content?.[0]?.text ?? '', /hi/, JSON.stringify(answered));
    await closePanel(app);
  });

  test('at 1000x800 get-sum tried from its form answers 5, and the call shows in the log', async () => {
    await app.click(`${card('everything')} button[aria-label$="tools of everything: details"]`);
    await waitForPanel(app, (s) => s.tools.includes('get-sum'), 'the tools');
    await tryTool(app, 'get-sum');
    await app.type(`${PANEL} input[name=a]`, '2');
    await app.type(`${PANEL} input[name=b]`, '3');
    const answer = await callFromForm(app);
    assert.equal(answer.failure, null, JSON.stringify(answer));
    assert.equal(answer.error, false);
    assert.match(answer.text, /\b5\b/);
    assert.match(answer.took, /Answered in \d+ ms/);
    await saveScreenshot(app, 'server-panel-get-sum-1000x800.png');
    await closePanel(app);

    await app.click(`${card('everything')} button[aria-label="View Logs"]`);
    try {
      let rows;
      await pollUntil(
        async () => {
          rows = await app.execute(
            "return [...document.querySelectorAll('[role=dialog] [data-index]')].map((row) => row.textContent)",
          );
          return rows.some((row) => row.includes('TOOL') && row.includes('get-sum'));
        },
        () => `the call in the log viewer; rows: ${JSON.stringify(rows)}`,
        { timeout: 20000 },
      );
    } finally {
      await app.click('[role=dialog] button[aria-label="Close"]');
      await waitForValue(
        app,
        "return document.querySelector('[role=dialog]') === null",
        Boolean,
        'the viewer to close',
      );
    }
  });

  test("at 1000x800 an image tool's answer is drawn as an image", async () => {
    await app.click(`${card('everything')} button[aria-label$="tools of everything: details"]`);
    await waitForPanel(app, (s) => s.tools.includes('get-tiny-image'), 'the tools');
    await tryTool(app, 'get-tiny-image');
    const answer = await callFromForm(app);
    assert.deepEqual(answer.image, { loaded: true, src: 'data:image/png;base64,' });
    await saveScreenshot(app, 'server-panel-image-1000x800.png');
    await closePanel(app);
  });

  test('at 640x480 the panel is whole in the window and its tools are in view', async () => {
    await resizeWindow(app, SMALLEST_SIZE);
    try {
      await app.click(`${card('everything')} button[aria-label="More options"]`);
      await clickText(app, '[role=menuitem]', 'Details');
      await waitForPanel(app, (s) => s.tools.length > 0, 'the tools');
      const box = await app.execute(`
        const rect = (e) => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
        const panel = document.querySelector('${PANEL}');
        const firstTool = panel.querySelector('article[data-tool]');
        return { panel: rect(panel), tool: rect(firstTool), width: innerWidth, height: innerHeight };`);
      const inside = (r) =>
        r.top >= 0 && r.left >= 0 && r.bottom <= box.height && r.right <= box.width;
      assert.ok(inside(box.panel), `the panel lies in the window: ${JSON.stringify(box)}`);
      assert.ok(
        box.tool.top < box.panel.bottom && box.tool.bottom > box.panel.top,
        `a tool row shows: ${JSON.stringify(box)}`,
      );
      await saveScreenshot(app, 'server-panel-640x480.png');
      await closePanel(app);
    } finally {
      await resizeWindow(app, DEFAULT_SIZE);
    }
  });

  test('at 1000x800 Stop ends the server process and Start runs it again', async () => {
    const serverProcesses = async () => {
      const found = [];
      for (const pid of await descendants(app.pid)) {
        try {
          const argv = (await readFile(`/proc/${pid}/cmdline`, 'utf8')).split('\0');
          if (argv.includes(EVERYTHING)) found.push(pid);
        } catch {
          // ended meanwhile
        }
      }
      return found;
    };
    assert.ok((await serverProcesses()).length > 0, 'the server runs before the stop');
    await app.click(`${card('everything')} button[aria-label="More options"]`);
    await clickText(app, '[role=menuitem]', 'Stop');
    await waitForBadge(app, 'everything', 'STOPPED');
    await pollUntil(async () => (await serverProcesses()).length === 0, 'no server process', {
      timeout: 20000,
    });
    assert.equal(
      await app.execute(
        `return document.querySelector('${card('everything')} button[aria-label$="details"]')`,
      ),
      null,
      'a stopped server shows no tools count',
    );
    await saveScreenshot(app, 'server-panel-stopped-1000x800.png');

    await app.click(`${card('everything')} button[aria-label="More options"]`);
    await clickText(app, '[role=menuitem]', 'Start');
    await waitForBadge(app, 'everything', 'RUNNING');
    assert.ok((await serverProcesses()).length > 0, 'the server runs again');
  });

  // The panel's header: its status and the restart count the agent reports.
  const PANEL_HEADER = `
    const panel = document.querySelector('${PANEL}');
    return panel && {
      status: panel.querySelector('[data-testid=status-badge]')?.textContent ?? null,
      restarts: panel.querySelector('[data-testid=restart-count]')?.textContent ?? null,
    };`;

  // Presses the panel's Restart with the pointer and waits for the status and count it leads to.
  async function restartFromPanel(status, restarts) {
    await clickText(app, `${PANEL} button`, 'Restart');
    await waitForValue(
      app,
      PANEL_HEADER,
      (header) => header?.status === status && header.restarts === restarts,
      `the panel showing ${status} and "${restarts}"`,
      { timeout: 30000 },
    );
  }

  for (const [size, failFirst] of [
    [DEFAULT_SIZE, false],
    [SMALLEST_SIZE, true],
  ]) {
    test(`at ${size.width}x${size.height} Restart in the panel brings a failed server back`, async () => {
      await resizeWindow(app, size);
      try {
        if (failFirst) {
          // Running again from the step before: a restart while it is told to fail fails it.
          await waitForBadge(app, 'flaky', 'RUNNING');
          await writeFile(failMarker, '');
        }
        // The driver scrolls the page, not the grid's own scrolling box.
        await app.execute(
          `document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })`,
          [card('flaky')],
        );
        await app.click(`${card('flaky')} button[aria-label="More options"]`);
        await clickText(app, '[role=menuitem]', 'Details');
        const before = await waitForValue(app, PANEL_HEADER, Boolean, 'the panel of flaky');
        if (failFirst)
          await restartFromPanel('ERROR', `${Number.parseInt(before.restarts) + 1} restarts`);
        else await waitForBadge(app, 'flaky', 'ERROR');
        const failed = await waitForValue(
          app,
          PANEL_HEADER,
          (header) => header?.status === 'ERROR',
          'the panel showing ERROR',
        );
        assert.match(failed.restarts, /^\d+ restarts?$/);
        assert.match(
          await app.execute(`return document.querySelector('${card('flaky')}').textContent`),
          /Exited with code 3 while starting/,
          'the card says how it failed',
        );

        await rm(failMarker);
        const count = Number.parseInt(failed.restarts) + 1;
        await restartFromPanel('RUNNING', `${count} ${count === 1 ? 'restart' : 'restarts'}`);
        await waitForBadge(app, 'flaky', 'RUNNING');
        await saveScreenshot(app, `server-panel-restarted-${size.width}x${size.height}.png`);
        await closePanel(app);
      } finally {
        await resizeWindow(app, DEFAULT_SIZE);
      }
    });
  }

  test('at 1000x800 the built-in shell switch lets a client run a command in the workspace, and off refuses it', async () => {
    const runShell = () =>
      client.request('tools/call', {
        name: 'orbitdesk_execute_shell',
        arguments: { command: 'echo hi; pwd' },
      });
    await app.click(`${card('orbitdesk')} button[aria-label="Settings"]`);
    await waitForValue(
      app,
      `return !!document.querySelector('${PANEL} [role=switch][aria-label="Shell commands"]')`,
      Boolean,
      'the built-in settings',
    );
    assert.ok(
      await app.execute(
        `return document.querySelector('${PANEL}').textContent.includes(arguments[0])`,
        [workspace],
      ),
      'the workspace folder is listed',
    );
    await app.click(`${PANEL} [role=switch][aria-label="Shell commands"]`);
    await agentRecordWhere(dirs, (r) => r.isShellEnabled === true, 'the shell switched on');
    const ran = await runShell();
    const output = ran.result?.content?.[0]?.text ?? '';
    assert.ok(!ran.result?.isError, JSON.stringify(ran));
    assert.match(output, /\bhi\b/);
    assert.ok(output.includes(workspace), `runs in the workspace folder: ${output}`);
    await saveScreenshot(app, 'server-panel-builtin-settings-1000x800.png');

    await app.click(`${PANEL} [role=switch][aria-label="Shell commands"]`);
    await agentRecordWhere(dirs, (r) => r.isShellEnabled === false, 'the shell switched off');
    const refused = await runShell();
    assert.ok(refused.error || refused.result?.isError, JSON.stringify(refused));
    await closePanel(app);
  });
});
