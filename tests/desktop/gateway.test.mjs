// An AI client calling a tool through the agent's MCP endpoint while the real app runs: the app
// signs in, the MCP reference server is added and runs, a client posts to
// http://127.0.0.1:9528/mcp with the agent's access token (read through get_mcp_access), and the
// call shows in the server's log viewer in the window.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { isListening, launchApp, makeAppDirs, pollUntil, removeAppDirs } from './harness.mjs';
import { AGENT_PORT, EVERYTHING, MCP_ENDPOINT, SEND_FROM_PAGE, signIn } from './pageSupport.mjs';
import { connectMcpClient } from '../support/mcp_client.mjs';

const KEY = 'odk-gateway-5be83f10c4';
const SERVER = 'everything';

const CARD = `article[data-server-id="${SERVER}"]`;

let dirs;
let app;

before(async () => {
  if (await isListening(AGENT_PORT))
    throw new Error(`something already listens on ${AGENT_PORT}; stop it before these tests`);
  dirs = await makeAppDirs();
  app = await launchApp({ dirs });
  await signIn(app, KEY);
});

after(async () => {
  if (app && (await app.isRunning())) await app.close();
  if (dirs) await removeAppDirs(dirs);
});

test('a client calls echo through the gateway with the access token; the call shows in the log viewer', async () => {
  const update = {
    installedMCPs: {
      [SERVER]: { serverId: SERVER, id: SERVER, command: 'node', args: [], status: 'INSTALLING' },
    },
    mcp_json: { mcpServers: { [SERVER]: { command: 'node', args: [EVERYTHING], env: {} } } },
  };
  const answer = await app.executeAsync(SEND_FROM_PAGE, [KEY, 'update_edge_config', update]);
  assert.equal(answer.result?.status, 'success', JSON.stringify(answer));
  await app.waitFor(
    `return document.querySelector(${JSON.stringify(CARD)})?.innerText.includes('RUNNING') ?? false`,
    { timeout: 30000 },
  );

  const access = await app.executeAsync(SEND_FROM_PAGE, [KEY, 'get_mcp_access', {}]);
  assert.equal(access.result?.url, MCP_ENDPOINT, JSON.stringify(access.result?.url));
  const token = access.result?.token;
  assert.match(token ?? '', /^[0-9a-f]{64}$/);

  // Neither a made-up word nor the app's sign-in key gets in: only the access token does.
  for (const word of ['odk-not-signed-in-000', 'local', KEY]) {
    const stranger = await fetch(MCP_ENDPOINT, {
      method: 'POST',
      headers: {
        authorization: `Bearer ${word}`,
        accept: 'application/json, text/event-stream',
        'content-type': 'application/json',
      },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
    });
    assert.equal(stranger.status, 401, word);
  }

  const client = await connectMcpClient(MCP_ENDPOINT, token, { name: 'desktop-test' });
  const listed = await pollUntil(
    async () => {
      const { result } = await client.request('tools/list');
      return result.tools.some((tool) => tool.name === `${SERVER}_echo`) ? result.tools : null;
    },
    'the reference server tools in the list',
    { timeout: 10000 },
  );
  assert.ok(listed.some((tool) => tool.name === 'orbitdesk_execute_shell'));
  const called = await client.request('tools/call', {
    name: `${SERVER}_echo`,
    arguments: { message: 'hi from the desktop' },
  });
  assert.equal(called.error, undefined, JSON.stringify(called));
  assert.equal(called.result.content[0].text, 'Echo: hi from the desktop');

  await app.click(`${CARD} button[aria-label="View Logs"]`);
  let rows;
  await pollUntil(
    async () => {
      rows = await app.execute(
        "return [...document.querySelectorAll('[role=dialog] [data-index]')].map((row) => row.textContent)",
      );
      return rows.some((row) => row.includes('TOOL') && row.includes('hi from the desktop'));
    },
    () => `the call in the log viewer; rows: ${JSON.stringify(rows)}`,
    { timeout: 15000 },
  );
  const row = rows.find((text) => text.includes('TOOL') && text.includes('hi from the desktop'));
  assert.match(row, /SUCCESS/);
  assert.match(row, /echo/);
  assert.match(row, /Echo: hi from the desktop/);
  assert.ok(!row.includes(KEY), 'the key is not shown');
  assert.ok(!row.includes(token), 'the token is not shown');
});
