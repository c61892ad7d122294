// MCP servers run by the agent, seen from the real app: sign in, add the MCP reference server and
// a fixture that crashes, and watch the statuses the agent pushes reach the window; closing the
// window leaves no server process and nothing on 9528.
//
// The configuration is sent the way the interface sends it, as "update_edge_config" from the
// app's own page (origin and launch token of the app) on a second link, which records every
// "edge:config_update" the agent pushes to it; the window's own link gets the same pushes and its
// cards show them.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  descendants,
  isListening,
  isRunning,
  launchApp,
  makeAppDirs,
  pollUntil,
  removeAppDirs,
  repoRoot,
} from './harness.mjs';
import {
  AGENT_PORT,
  EVERYTHING,
  KEY_FIELD,
  MAIN_HEADING,
  SEND_FROM_PAGE,
  SUBMIT,
} from './pageSupport.mjs';

const KEY = 'odk-servers-7c1e40b9d2';
const FIXTURE = path.join(repoRoot, 'tests/agent_servers/fixtures/fixture_mcp_server.py');

const LATEST_SERVERS = `
  const latest = window.__pushes?.at(-1)?.installedMCPs ?? {};
  const seen = {};
  for (const push of window.__pushes ?? []) {
    for (const [id, entry] of Object.entries(push.installedMCPs ?? {})) {
      (seen[id] ??= []).includes(entry.status) || seen[id].push(entry.status);
    }
  }
  return { latest, seen };`;

// What the card of one installed server shows, or null while there is none.
const CARD = `
  const card = document.querySelector('article[data-server-id="' + arguments[0] + '"]');
  if (!card) return null;
  const error = card.querySelector('[role=status]');
  return {
    badge: card.querySelector('[data-testid=status-badge]')?.textContent ?? null,
    tools: [...card.querySelectorAll('span, button')].map((node) => node.textContent).find((text) => / tools?$/.test(text)) ?? null,
    error: error?.textContent ?? null,
    details: error?.closest('details')?.textContent ?? '',
  };`;

async function serverProcesses(app) {
  const found = [];
  for (const pid of await descendants(app.pid)) {
    try {
      const command = (await readFile(`/proc/${pid}/cmdline`, 'utf8')).split('\0').join(' ');
      if (command.includes(EVERYTHING) || command.includes(FIXTURE)) found.push(pid);
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

describe('servers the agent runs for the app', () => {
  let dirs;
  let app;
  before(async () => {
    if (await isListening(AGENT_PORT))
      throw new Error(`something already listens on ${AGENT_PORT}`);
    dirs = await makeAppDirs();
    app = await launchApp({ dirs });
  });
  after(async () => {
    if (app && (await app.isRunning())) await app.close();
    if (dirs) await removeAppDirs(dirs);
  });

  test('an added server goes RUNNING with its tools; a crashing one shows CRASHED with its reason', async () => {
    await app.waitFor(`return document.querySelector(${JSON.stringify(KEY_FIELD)}) !== null`);
    await app.type(KEY_FIELD, KEY);
    await app.click(SUBMIT);
    await app.waitFor(
      `return document.querySelector('h1')?.textContent === ${JSON.stringify(MAIN_HEADING)}`,
      {
        timeout: 20000,
      },
    );

    const entry = (id) => ({
      serverId: id,
      id,
      command: 'node',
      args: [],
      env: {},
      tools: [],
      registryId: id,
      status: 'INSTALLING',
    });
    const update = {
      installedMCPs: {
        everything: entry('everything'),
        crashy: entry('crashy'),
      },
      mcp_json: {
        mcpServers: {
          everything: { command: 'node', args: [EVERYTHING], env: {} },
          crashy: {
            command: '/usr/bin/python3',
            args: [
              FIXTURE,
              '--crash-after',
              '1500',
              '--exit-code',
              '9',
              '--stderr',
              'out of cheese',
            ],
            env: {},
          },
        },
      },
    };
    const answer = await app.executeAsync(SEND_FROM_PAGE, [KEY, 'update_edge_config', update]);
    assert.equal(answer.error, undefined, JSON.stringify(answer));

    // Its 13 tools, and four more for a client that offers roots, sampling and elicitation.
    const running = await pollUntil(
      async () => {
        const { latest } = await app.execute(LATEST_SERVERS);
        return latest.everything?.status === 'RUNNING' && latest.everything.tools.length === 17
          ? latest
          : null;
      },
      'server-everything RUNNING with its tools',
      { timeout: 30000 },
    );
    assert.ok(running.everything.tools.some((tool) => tool.name === 'echo'));
    assert.equal(running.orbitdesk.status, 'RUNNING');
    assert.equal(running.orbitdesk.tools.length, 3);

    // The window's own link got the same pushes: its card shows the status and the tool count.
    await pollUntil(
      async () => {
        const card = await app.execute(CARD, ['everything']);
        return card?.badge === 'RUNNING' && card.tools === '17 tools' ? card : null;
      },
      'the server-everything card RUNNING with "17 tools"',
      { timeout: 15000 },
    );

    const crashed = await pollUntil(
      async () => {
        const { seen, latest } = await app.execute(LATEST_SERVERS);
        return seen.crashy?.includes('CRASHED') && latest.crashy?.lastError
          ? { seen, latest }
          : null;
      },
      'the fixture CRASHED',
      { timeout: 30000 },
    );
    assert.ok(crashed.seen.crashy.includes('RUNNING'), JSON.stringify(crashed.seen));
    const error = crashed.latest.crashy.lastError;
    assert.equal(error.exitCode, 9);
    assert.match(error.message, /code 9/);
    assert.ok(error.stderrTail.includes('out of cheese'), JSON.stringify(error.stderrTail));

    // The crash is restarted after a back-off, so the card is caught while it shows CRASHED.
    const crashyCard = await pollUntil(
      async () => {
        const card = await app.execute(CARD, ['crashy']);
        return card?.badge === 'CRASHED' && card.error ? card : null;
      },
      'the fixture card CRASHED with its reason',
      { timeout: 30000 },
    );
    assert.match(crashyCard.error, /code 9/);
    assert.match(crashyCard.details, /Exit code 9/);
    assert.match(crashyCard.details, /out of cheese/);
  });

  test('closing the window leaves no server process and nothing on 9528', async () => {
    const servers = await serverProcesses(app);
    assert.ok(servers.length >= 1, 'servers run before the close');
    await app.close();
    assert.equal(await app.isRunning(), false);
    await pollUntil(
      async () => {
        for (const pid of servers) if (await isRunning(pid)) return null;
        return true;
      },
      'every server process ended',
      { timeout: 5000 },
    );
    assert.equal(await isListening(AGENT_PORT), false, `nothing listens on ${AGENT_PORT}`);
  });
});
