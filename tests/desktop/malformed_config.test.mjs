// A configuration push with values of the wrong type must leave a usable window: the real app
// under Xvfb, with the scripted agent as the sidecar the shell launches (with its launch token).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { prepareScriptedAgent } from './fixtures/scripted_agent_app.mjs';
import { launchApp, makeAppDirs, removeAppDirs } from './harness.mjs';
import { ENTER, KEY_FIELD, MAIN_HEADING, waitForValue } from './pageSupport.mjs';

const KEY = 'odk-malformed-7c2e91d0b3';
const EDGE_NAME = 'span[title="Click to rename"]';
const NAME_FIELD = 'input[aria-label="Zive name"]';

// After the sign-in the agent pushes records whose fields have the wrong types; a rename is
// answered with a well-formed record carrying the new name.
const MALFORMED_PUSHES = [
  {
    id: { value: 'edge-1' },
    name: { first: 'Lab' },
    status: 7,
    mcp_config_path: ['/tmp/mcp.json'],
    installedMCPs: { gh: { status: 3, args: 'oops' }, broken: 5 },
    mcp_json: { mcpServers: 'none' },
  },
  // The one well-typed name tells the test that both pushes have arrived.
  {
    name: 'Malformed Lab',
    status: { text: 'ONLINE' },
    mcp_config_path: 42,
    installedMCPs: [],
  },
];
const RENAME_REPLY = {
  id: 'edge-0123456789',
  status: 'ONLINE',
  installedMCPs: {},
  mcp_json: {},
};

const PAGE_STATE = `
  const text = (selector) => document.querySelector(selector)?.textContent ?? null;
  return {
    mainHeading: text('h1'),
    alert: text('[role=alert]'),
    edgeName: text(${JSON.stringify(EDGE_NAME)}),
    status: document.querySelector('[data-testid=edge-status-dot]')?.title ?? null,
    configLine: [...document.querySelectorAll('p')].some((p) => p.textContent.startsWith('Config:')),
  };`;

const waitForState = (app, check, description, options) =>
  waitForValue(app, PAGE_STATE, check, description, options);

let agent;
let dirs;
let app;

before(async () => {
  agent = await prepareScriptedAgent({
    configPushes: MALFORMED_PUSHES,
    updateReply: RENAME_REPLY,
  });
  dirs = await makeAppDirs();
  app = await launchApp({ dirs, appPath: agent.appPath, env: agent.env });
});

after(async () => {
  if (app && (await app.isRunning())) await app.close();
  await agent?.dispose();
  if (dirs) await removeAppDirs(dirs);
});

test('a configuration push with values of the wrong type leaves a usable window', async () => {
  await app.waitFor(`return document.querySelector(${JSON.stringify(KEY_FIELD)}) !== null`);
  await app.type(KEY_FIELD, KEY + ENTER);

  const state = await waitForState(
    app,
    (s) => s.mainHeading === MAIN_HEADING && s.edgeName === 'Malformed Lab',
    'the main screen after the malformed pushes',
  );
  assert.equal(state.alert, null, 'no failure notice');
  assert.equal(state.status, 'Status: OFFLINE');
  assert.equal(state.configLine, false);

  // The window still works: a rename reaches the agent and its answer is shown.
  await app.click(EDGE_NAME);
  await app.waitFor(`return document.querySelector(${JSON.stringify(NAME_FIELD)}) !== null`);
  await app.type(NAME_FIELD, ' after' + ENTER);
  const renamed = await waitForState(
    app,
    (s) => s.edgeName === 'Malformed Lab after',
    'the name the agent sent back',
  );
  assert.equal(renamed.status, 'Status: ONLINE');
  assert.equal(renamed.alert, null);
});
