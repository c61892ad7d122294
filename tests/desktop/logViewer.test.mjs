// The activity log viewer in the real app: a scripted agent, launched by the shell as its sidecar,
// signs the app in with one installed server and pushes its tool calls and log lines; the viewer
// opens from the server's card, shows them live, saves them into the sandbox's download folder and
// clears them.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { prepareScriptedAgent, recordWithOneServer } from './fixtures/scripted_agent_app.mjs';
import { isListening, launchApp, makeAppDirs, pollUntil, removeAppDirs } from './harness.mjs';
import { saveScreenshot } from './pageSupport.mjs';

const SERVER = 'gmail';
const VIEW_LOGS = `article[data-server-id="${SERVER}"] button[aria-label="View Logs"]`;

const CONFIG = recordWithOneServer(SERVER, { id: 'edge-1', name: 'Desk' });

// What the viewer shows, read in one go so a failed wait can say what was on screen instead.
const VIEWER_STATE = `
  const dialog = document.querySelector('[role=dialog]');
  if (!dialog) return null;
  return {
    title: dialog.querySelector('h2')?.textContent ?? null,
    rows: [...dialog.querySelectorAll('[data-index]')].map((row) => row.textContent),
    notice: [...dialog.querySelectorAll('[role=status]')].map((el) => el.textContent).join(' | '),
    empty: dialog.querySelector('[data-testid=log-panel]')?.textContent ?? '',
  };`;

const TIME = '\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z';
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

let dirs;
let app;
let agent;

const push = (type, payload) => agent.push(type, payload);

async function viewer(check, description) {
  let last;
  return pollUntil(
    async () => {
      last = await app.execute(VIEWER_STATE);
      return last && check(last) ? last : null;
    },
    () => `${description}; on screen: ${JSON.stringify(last)}`,
    { timeout: 15000 },
  );
}

before(async () => {
  if (await isListening(9528))
    throw new Error('something already listens on 9528; stop it before these tests');
  agent = await prepareScriptedAgent({ configPushes: [CONFIG] });
  dirs = await makeAppDirs();
  app = await launchApp({ dirs, appPath: agent.appPath, env: agent.env });
  await app.waitFor('return !!document.querySelector("#apiKey")', { timeout: 20000 });
  await app.type('#apiKey', 'odk-scripted-7c1e5a');
  await app.click('form button[type=submit]');
  await agent.waitFor('signed in', { timeout: 20000 });
  // The built-in server's card shows first; the pushed server's card follows.
  await app.waitFor(`return !!document.querySelector(${JSON.stringify(VIEW_LOGS)})`, {
    timeout: 20000,
  });
});

after(async () => {
  await app?.close();
  await agent?.dispose();
  if (dirs) await removeAppDirs(dirs);
});

test('opens from the card, shows the entries newest first and takes new ones in live', async () => {
  await push('mcp_log', {
    server_id: 'other',
    logger: 'mcp.other',
    level: 'info',
    message: 'not ours',
  });
  await app.click(VIEW_LOGS);
  let state = await viewer(
    (s) => s.title === `All Logs - ${SERVER} (0 entries)`,
    'the empty viewer',
  );
  assert.match(state.empty, /No logs yet for this server/);

  // Each entry once the one before is shown, so no two share a millisecond.
  const arrivals = [
    [
      'mcp_log',
      {
        server_id: SERVER,
        logger: 'mcp.gmail',
        level: 'info',
        type: 'log',
        message: 'Server started',
      },
    ],
    [
      'mcp_tool_call',
      {
        server_id: SERVER,
        call_tool: 'send_email',
        arguments: { to: 'ada@example.com' },
        success: false,
        error: 'Quota exceeded',
      },
    ],
    // Filed under the server through its logger.
    [
      'mcp_log',
      { logger: 'mcp.gmail', level: 'warning', type: 'stdout_error', message: 'slow reply' },
    ],
  ];
  for (const [index, [type, payload]] of arrivals.entries()) {
    await push(type, payload);
    state = await viewer(
      (s) => s.title === `All Logs - ${SERVER} (${index + 1} entries)`,
      `entry ${index + 1}`,
    );
  }
  assert.equal(state.rows.length, 3);
  assert.match(state.rows[0], /stdout_error.*warning.*mcp\.gmail.*slow reply/);
  assert.match(
    state.rows[1],
    /ERROR.*TOOLsend_email.*Args: \{"to":"ada@example\.com"\}.*Error: Quota exceeded/,
  );
  assert.match(state.rows[2], /log.*info.*mcp\.gmail.*Server started/);

  await push('mcp_tool_call', {
    server_id: SERVER,
    call_tool: 'list_labels',
    arguments: {},
    success: true,
    result: 'INBOX, SENT',
  });
  state = await viewer((s) => s.title === `All Logs - ${SERVER} (4 entries)`, 'the new entry');
  assert.match(state.rows[0], /SUCCESS.*TOOLlist_labels.*Result: INBOX, SENT/);

  await saveScreenshot(app, 'log-viewer.png');
});

test('saves the download into ~/Downloads with the export text, a second one beside it', async () => {
  const expected = new RegExp(
    '^' +
      [
        `${TIME} \\[TOOL_CALL-SUCCESS\\] list_labels\nArguments: \\{\\}\nResult: INBOX, SENT\n---`,
        `${TIME} \\[STDOUT_ERROR-WARNING\\] mcp\\.gmail\nMessage: slow reply\n---`,
        `${TIME} \\[TOOL_CALL-ERROR\\] send_email\nArguments: \\{\n  "to": "ada@example\\.com"\n\\}\nResult: Quota exceeded\n---`,
        `${TIME} \\[LOG-INFO\\] mcp\\.gmail\nMessage: Server started\n---`,
      ].join('\n') +
      '$',
  );
  const downloads = path.join(dirs.home, 'Downloads');

  await app.click('button[aria-label="Download Logs"]');
  await viewer(
    (s) => s.notice.includes(`Saved to ~/Downloads/mcp-${SERVER}-logs.txt`),
    'the saved notice',
  );
  const text = await readFile(path.join(downloads, `mcp-${SERVER}-logs.txt`), 'utf8');
  assert.match(text, expected);
  const times = text.match(new RegExp(TIME, 'g')).map((t) => Date.parse(t));
  assert.deepEqual(
    times,
    [...times].sort((a, b) => b - a),
    'newest first',
  );

  await app.click('button[aria-label="Download Logs"]');
  await viewer(
    (s) => s.notice.includes(`Saved to ~/Downloads/mcp-${SERVER}-logs (1).txt`),
    'the second notice',
  );
  assert.equal(await readFile(path.join(downloads, `mcp-${SERVER}-logs (1).txt`), 'utf8'), text);
  await app.waitForLog(
    new RegExp(`Saved download: ${escape(downloads)}/mcp-${SERVER}-logs \\(1\\)\\.txt`),
  );
});

test('Clear empties the viewer', async () => {
  await app.click('button[aria-label="Clear Logs"]');
  const state = await viewer(
    (s) => s.title === `All Logs - ${SERVER} (0 entries)`,
    'the cleared viewer',
  );
  assert.match(state.empty, /No logs yet for this server/);
  assert.match(
    state.empty,
    /Looking for logs with server IDs: gmail, gmail, gmail, gmail, gmail, gmail/,
  );
});
