// A configuration push with values of the wrong type must leave a usable window: the real app
// under Xvfb, with a scripted agent that the shell launches from beside a copy of its executable.
// The scripted agent keeps the app's guards: it accepts only the app's origin and, when the shell
// gave it a launch token, only a link that presents it.
import assert from "node:assert/strict";
import { chmod, copyFile, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  buildDir,
  launchApp,
  makeAppDirs,
  removeAppDirs,
  repoRoot,
} from "./harness.mjs";

const KEY = "odk-malformed-7c2e91d0b3";
const EDGE_NAME = 'span[title="Click to rename"]';
const NAME_FIELD = 'input[aria-label="Zive name"]';
const ENTER = "\uE007";
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// After the sign-in it pushes a record whose fields have the wrong types; a rename is answered
// with a well-formed record carrying the new name.
const scriptedAgent = (wsModule) => `#!/usr/bin/env node
const { WebSocketServer } = require(${JSON.stringify(wsModule)});

const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
const token = process.env.ORBITDESK_AGENT_TOKEN;
const server = new WebSocketServer({
  host: '127.0.0.1',
  port,
  verifyClient: ({ origin, req }, done) => {
    if (origin !== 'orbitdesk://localhost') return done(false, 403);
    const offered = (req.headers['sec-websocket-protocol'] ?? '').split(',').map((p) => p.trim());
    if (token && !offered.includes('orbitdesk-token.' + token)) return done(false, 401);
    done(true);
  },
  handleProtocols: (offered) => (offered.has('orbitdesk') ? 'orbitdesk' : false),
});
const push = (socket, type, payload) =>
  socket.send(JSON.stringify({ jsonrpc: '2.0', method: '_event', params: { type, payload } }));

server.on('connection', (socket) => {
  socket.on('message', (data) => {
    const request = JSON.parse(String(data));
    const reply = (result) => socket.send(JSON.stringify({ jsonrpc: '2.0', id: request.id, result }));
    if (request.method === 'login') {
      reply({ status: 'success', message: 'signed in' });
      push(socket, 'auth_success', { apiKey: request.params.apiKey, name: 'Desk Test' });
      push(socket, 'edge:config_update', {
        id: { value: 'edge-1' },
        name: { first: 'Lab' },
        status: 7,
        mcp_config_path: ['/tmp/mcp.json'],
        installedMCPs: { gh: { status: 3, args: 'oops' }, broken: 5 },
        mcp_json: { mcpServers: 'none' },
      });
      // The one well-typed name tells the test that both pushes have arrived.
      push(socket, 'edge:config_update', {
        name: 'Malformed Lab',
        status: { text: 'ONLINE' },
        mcp_config_path: 42,
        installedMCPs: [],
      });
    } else if (request.method === 'update_edge_config') {
      reply(null);
      push(socket, 'edge:config_update', {
        id: 'edge-0123456789',
        name: request.params.name,
        status: 'ONLINE',
        installedMCPs: {},
        mcp_json: {},
      });
    } else {
      reply({});
    }
  });
});
console.log('listening on ' + port);
`;

const PAGE_STATE = `
  const text = (selector) => document.querySelector(selector)?.textContent ?? null;
  return {
    mainHeading: text('h1'),
    alert: text('[role=alert]'),
    edgeName: text(${JSON.stringify(EDGE_NAME)}),
    status: document.querySelector('[data-testid=edge-status-dot]')?.title ?? null,
    configLine: [...document.querySelectorAll('p')].some((p) => p.textContent.startsWith('Config:')),
  };`;

async function waitForState(app, check, description, timeout = 15000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const state = await app.execute(PAGE_STATE);
    if (check(state)) return state;
    if (Date.now() > deadline) {
      throw new Error(
        `timed out waiting for ${description}; on screen: ${JSON.stringify(state)}`,
      );
    }
    await sleep(50);
  }
}

let folder;
let dirs;
let app;

before(async () => {
  folder = await mkdtemp(path.join(tmpdir(), "orbitdesk-malformed-"));
  const appPath = path.join(folder, "orbitdesk-edge");
  await copyFile(path.join(buildDir, "orbitdesk-edge"), appPath);
  const agentPath = path.join(folder, "orbitdesk-edge-sidecar");
  await writeFile(
    agentPath,
    scriptedAgent(path.join(repoRoot, "ui/node_modules/ws")),
  );
  await chmod(agentPath, 0o755);
  dirs = await makeAppDirs();
  app = await launchApp({ dirs, appPath });
});

after(async () => {
  if (app && (await app.isRunning())) await app.close();
  if (dirs) await removeAppDirs(dirs);
  if (folder) await rm(folder, { recursive: true, force: true });
});

test("a configuration push with values of the wrong type leaves a usable window", async () => {
  await app.waitFor('return document.querySelector("#apiKey") !== null');
  await app.type("#apiKey", KEY + ENTER);

  const state = await waitForState(
    app,
    (s) =>
      s.mainHeading === "AI Integrations" && s.edgeName === "Malformed Lab",
    "the main screen after the malformed pushes",
  );
  assert.equal(state.alert, null, "no failure notice");
  assert.equal(state.status, "Status: OFFLINE");
  assert.equal(state.configLine, false);

  // The window still works: a rename reaches the agent and its answer is shown.
  await app.click(EDGE_NAME);
  await app.waitFor(
    `return document.querySelector(${JSON.stringify(NAME_FIELD)}) !== null`,
  );
  await app.type(NAME_FIELD, " after" + ENTER);
  const renamed = await waitForState(
    app,
    (s) => s.edgeName === "Malformed Lab after",
    "the name the agent sent back",
  );
  assert.equal(renamed.status, "Status: ONLINE");
  assert.equal(renamed.alert, null);
});
