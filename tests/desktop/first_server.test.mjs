// A new user's first servers in the real app, clicked through the pointer: sign in with a key
// from a keys file, paste servers in the {"mcpServers": {...}} shape into the JSON view, watch
// one reach RUNNING and read the whole error of one that cannot start, see a failed tool call's
// reason in the log viewer, remove a server and take it back with Undo; at the default window size
// and at the smallest the interface is laid out for. Then the sign-out closes the MCP endpoint to
// the listed key and the access token, and a port held by another user's program is named on the
// sign-in screen.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  appIdentifier,
  isListening,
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
  ENTER,
  EVERYTHING,
  KEY_FIELD,
  launchWithKeys,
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

const KEY = 'odk-first-server-4b7e19c2a6d3';
const JSON_FIELD = 'textarea[aria-label="MCP servers as JSON"]';
// Control+A; the driver lets Control go only at the end of the keys it is sent.
const SELECT_ALL = '\uE009a';

const EVERYTHING_ENTRY = { command: 'node', args: [EVERYTHING] };
const BROKEN_ENTRY = { command: 'npxx', args: ['-y', 'some-server'] };
const NOTES_ENTRY = { command: 'node', args: ['notes.js'] };

const card = (id) => `article[data-server-id="${id}"]`;

const readAgentRecord = async (dirs) =>
  JSON.parse(
    await readFile(path.join(dirs.data, appIdentifier, 'agent', 'edge_config.json'), 'utf8'),
  );

async function agentRecordWhere(dirs, check, description) {
  let last;
  return pollUntil(
    async () => {
      last = await readAgentRecord(dirs);
      return check(last) ? last : null;
    },
    () => `${description}; the agent holds ${JSON.stringify(last?.mcp_json?.mcpServers)}`,
    { timeout: 15000 },
  );
}

const cardBadge = (app, id) =>
  app.execute(
    `return document.querySelector(arguments[0] + ' [data-testid=status-badge]')?.textContent ?? null`,
    [card(id)],
  );

async function waitForBadge(app, id, badges, { timeout = 60000 } = {}) {
  let last;
  await pollUntil(
    async () => badges.includes((last = await cardBadge(app, id))),
    () => `the card of ${id} showing ${badges.join(' or ')}; it shows ${last}`,
    { timeout },
  );
  return last;
}

// Pastes a whole server map, wrapped the way clients' configuration files wrap it, over what the
// JSON view holds, the way a user selects all and pastes.
async function pasteIntoJsonView(app, servers) {
  await app.click('button[aria-label="JSON View"]');
  await waitForValue(
    app,
    `return !!document.querySelector('${JSON_FIELD}')`,
    Boolean,
    'the editor',
  );
  await app.click(JSON_FIELD);
  await app.type(JSON_FIELD, SELECT_ALL);
  await app.type(JSON_FIELD, JSON.stringify({ mcpServers: servers }));
}

async function backToCards(app) {
  await app.click('button[aria-label="Visual View"]');
}

// Removes a server through its card's menu, checks that the card and the agent's record lose it,
// then takes it back with Undo and checks both have it again.
async function removeAndUndo(app, dirs, id) {
  const before = await readAgentRecord(dirs);
  assert.ok(before.mcp_json.mcpServers[id], `${id} is installed before the removal`);
  await app.click(`${card(id)} button[aria-label="More options"]`);
  await clickText(app, '[role=menuitem]', 'Remove');
  await waitForValue(
    app,
    `return document.querySelector('${card(id)}') === null`,
    Boolean,
    `the card of ${id} to go`,
  );
  await agentRecordWhere(
    dirs,
    (r) => !r.mcp_json.mcpServers[id] && !r.installedMCPs[id],
    `${id} removed from the agent's record`,
  );
  await clickText(app, 'button', 'Undo');
  await waitForValue(
    app,
    `return document.querySelector('${card(id)}') !== null`,
    Boolean,
    `the card of ${id} back`,
  );
  const restored = await agentRecordWhere(
    dirs,
    (r) => r.mcp_json.mcpServers[id] && r.installedMCPs[id],
    `${id} back in the agent's record`,
  );
  assert.deepEqual(restored.mcp_json.mcpServers[id], before.mcp_json.mcpServers[id]);
  assert.equal(restored.installedMCPs[id].command, before.installedMCPs[id].command);
}

const unauthorizedPing = async (credential) =>
  (
    await fetch(MCP_ENDPOINT, {
      method: 'POST',
      headers: {
        authorization: `Bearer ${credential}`,
        accept: 'application/json, text/event-stream',
        'content-type': 'application/json',
      },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
    })
  ).status;

before(async () => {
  if (await isListening(AGENT_PORT))
    throw new Error(`something already listens on ${AGENT_PORT}; stop it before these tests`);
});

describe('a new user adds servers, reads their failures and takes a removal back', () => {
  let dirs;
  let app;
  let accessToken;

  before(async () => {
    dirs = await makeAppDirs();
    const keysFile = await writeKeysFile(dirs, { [KEY]: 'Walk Account' });
    app = await launchWithKeys(dirs, keysFile);
    await resizeWindow(app, DEFAULT_SIZE);
    await signIn(app, KEY);
  });

  after(async () => {
    if (app && (await app.isRunning())) await app.close();
    if (dirs) await removeAppDirs(dirs);
  });

  test('at 1000x800 a pasted {"mcpServers": ...} installs both servers; the good one runs', async () => {
    await pasteIntoJsonView(app, { everything: EVERYTHING_ENTRY, broken: BROKEN_ENTRY });
    const record = await agentRecordWhere(
      dirs,
      (r) => r.installedMCPs.everything && r.installedMCPs.broken,
      'both pasted servers installed',
    );
    assert.deepEqual(record.mcp_json.mcpServers.everything, EVERYTHING_ENTRY);
    assert.deepEqual(record.mcp_json.mcpServers.broken, BROKEN_ENTRY);
    assert.equal(
      await app.execute("return document.querySelector('[role=alert]')?.textContent ?? null"),
      null,
      'the pasted text is taken without a complaint',
    );
    await backToCards(app);
    await waitForBadge(app, 'everything', ['RUNNING']);
    await saveScreenshot(app, 'first-server-running-1000x800.png');
  });

  test('at 1000x800 the card of a server that cannot start shows its whole error once opened', async () => {
    await waitForBadge(app, 'broken', ['ERROR', 'CRASHED']);
    const summary = `${card('broken')} details summary`;
    // What the card draws of the error: the box of the whole error against its one-line summary.
    const OPENED = `
      const details = document.querySelector(${JSON.stringify(card('broken'))} + ' details');
      const message = details?.querySelector('p');
      if (!details || !message) return null;
      const box = details.getBoundingClientRect();
      const line = details.querySelector('summary').getBoundingClientRect();
      const shown = message.getBoundingClientRect();
      return {
        open: details.open,
        summary: details.querySelector('summary').textContent,
        message: message.innerText,
        below: box.bottom - line.bottom,
        messageHeight: shown.height,
        messageInBox: shown.top >= line.bottom - 0.5 && shown.bottom <= box.bottom + 0.5 &&
          shown.left >= box.left - 0.5 && shown.right <= box.right + 0.5,
        messageCut: message.scrollWidth > message.clientWidth + 1,
        inWindow: box.left >= 0 && box.right <= innerWidth,
      };`;
    const closed = await waitForValue(app, OPENED, (s) => s !== null, 'the error line');
    assert.equal(closed.open, false);
    assert.ok(
      closed.below < 1,
      `closed, only the one-line summary shows: ${JSON.stringify(closed)}`,
    );
    assert.match(closed.summary, /npxx/);

    await app.click(summary);
    const opened = await waitForValue(app, OPENED, (s) => s?.open, 'the opened error');
    const state = JSON.stringify(opened);
    assert.equal(opened.message, opened.summary, 'the whole message shows');
    assert.ok(opened.messageHeight > 0 && opened.below >= opened.messageHeight, state);
    assert.ok(opened.messageInBox, `the message is drawn below the summary: ${state}`);
    assert.equal(opened.messageCut, false, `no part of the message is cut off: ${state}`);
    assert.equal(opened.inWindow, true, `the error lies within the window: ${state}`);
    await saveScreenshot(app, 'first-server-error-opened-1000x800.png');
  });

  test("at 1000x800 a call the tool fails shows the tool's reason in the log viewer", async () => {
    const access = await app.executeAsync(SEND_FROM_PAGE, [KEY, 'get_mcp_access', {}]);
    // The endpoint must stay open only for the window's own link.
    await app.execute('window.__pageLink.close()');
    accessToken = access.result?.token;
    assert.match(accessToken ?? '', /^[0-9a-f]{64}$/, JSON.stringify(access));

    const client = await connectMcpClient(MCP_ENDPOINT, accessToken, { name: 'first-server' });
    const tool = await pollUntil(
      async () => {
        const { result } = await client.request('tools/list');
        return result.tools.find((t) => t.name === 'everything_get-sum')?.name;
      },
      "the reference server's get-sum in the list",
      { timeout: 20000 },
    );
    const called = await client.request('tools/call', {
      name: tool,
      arguments: { a: 'one', b: 2 },
    });
    assert.equal(called.result?.isError, true, JSON.stringify(called));
    const reason = called.result.content[0].text;
    assert.match(reason, /Invalid arguments for tool get-sum/);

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
        () => `the failed call in the log viewer; rows: ${JSON.stringify(rows)}`,
        { timeout: 20000 },
      );
      const row = rows.find((text) => text.includes('TOOL') && text.includes('get-sum'));
      assert.match(row, /ERROR/);
      assert.ok(row.includes(`Error: ${reason}`), `the row gives the tool's reason: ${row}`);
      assert.ok(!row.includes(accessToken), 'the token is not shown');
      await saveScreenshot(app, 'first-server-failed-call-1000x800.png');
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

  test("at 1000x800 Remove then Undo brings the card and the agent's record back", async () => {
    await removeAndUndo(app, dirs, 'everything');
    await waitForBadge(app, 'everything', ['RUNNING', 'STARTING', 'INSTALLING']);
  });

  test('at 640x480 a pasted server is saved and installed, and Remove then Undo restore it', async () => {
    await resizeWindow(app, SMALLEST_SIZE);
    await pasteIntoJsonView(app, { everything: EVERYTHING_ENTRY, notes: NOTES_ENTRY });
    const record = await agentRecordWhere(
      dirs,
      (r) => r.installedMCPs.notes && !r.mcp_json.mcpServers.broken,
      'the pasted map saved as the whole server map',
    );
    assert.deepEqual(Object.keys(record.mcp_json.mcpServers).sort(), ['everything', 'notes']);
    assert.deepEqual(record.mcp_json.mcpServers.notes, NOTES_ENTRY);
    await backToCards(app);
    await waitForValue(
      app,
      `return document.querySelector('${card('notes')}') !== null`,
      Boolean,
      'the card of the pasted server',
    );
    await removeAndUndo(app, dirs, 'notes');
    await saveScreenshot(app, 'first-server-undone-640x480.png');
    await resizeWindow(app, DEFAULT_SIZE);
  });

  test('the listed key calls the endpoint; after the sign-out it and the access token get 401', async () => {
    assert.ok(accessToken, 'the access token was read earlier');
    const client = await connectMcpClient(MCP_ENDPOINT, KEY, { name: 'listed-key' });
    let names;
    await pollUntil(
      async () => {
        names = (await client.request('tools/list')).result.tools.map((t) => t.name);
        return names.includes('everything_echo');
      },
      () => `the running server's tools for the listed key; it sees ${JSON.stringify(names)}`,
      { timeout: 30000 },
    );

    await app.click('button[aria-label="Account menu"]');
    await clickText(app, 'button[role=menuitem]', 'Logout');
    await waitForValue(
      app,
      `return !!document.querySelector('${KEY_FIELD}')`,
      Boolean,
      'the sign-in screen',
    );
    for (const [what, credential] of [
      ['the listed key', KEY],
      ['the access token', accessToken],
    ]) {
      assert.equal(await unauthorizedPing(credential), 401, what);
    }
    await assert.rejects(client.request('tools/list'), /401/, "the key's open session ends too");
  });
});

describe('the agent port held by another user', () => {
  let dirs;
  let app;
  let listener;

  before(async () => {
    listener = spawn(
      'setpriv',
      [
        '--reuid=65534',
        '--regid=65534',
        '--clear-groups',
        '/usr/bin/python3',
        path.join(repoRoot, 'tests/sidecar/fixtures/listen.py'),
        String(AGENT_PORT),
      ],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    await new Promise((resolve, reject) => {
      let text = '';
      listener.stdout.on('data', (chunk) => {
        text += chunk;
        if (text.includes('listening')) resolve();
      });
      listener.once('exit', (code) => reject(new Error(`the listener exited with ${code}`)));
    });
    dirs = await makeAppDirs();
    app = await launchApp({ dirs });
  });

  after(async () => {
    if (app && (await app.isRunning())) await app.closeAbruptly();
    if (dirs) await removeAppDirs(dirs);
    if (listener && listener.exitCode === null && listener.signalCode === null) {
      const ended = new Promise((resolve) => listener.once('exit', resolve));
      listener.kill('SIGKILL');
      await ended;
    }
  });

  test('signing in names the taken port on the sign-in screen', async () => {
    await waitForValue(app, `return !!document.querySelector('${KEY_FIELD}')`, Boolean, 'sign-in');
    await app.type(KEY_FIELD, KEY + ENTER);
    const alert = await waitForValue(
      app,
      "return document.querySelector('[role=alert]')?.textContent ?? null",
      (text) => text !== null,
      'a sign-in error',
      { timeout: 30000 },
    );
    assert.ok(
      alert.includes(`The agent port ${AGENT_PORT} is taken by another program`),
      `the sign-in screen says: ${alert}`,
    );
    assert.equal(
      await app.execute("return document.querySelector('h1')?.textContent ?? null"),
      null,
    );
    await saveScreenshot(app, 'first-server-port-taken.png');
  });
});
