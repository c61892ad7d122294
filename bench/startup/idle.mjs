// Idle benchmark: the real app signed in against the reference agent with 20 servers running
// (the fixture MCP server), its window shown and nothing happening. Prints the CPU each part of
// the process tree used over a window of idle seconds (target: 0% for the shell and WebKit), then
// samples the tree's PSS for some minutes and prints how it moved (target: no growth).
//
//   node bench/startup/idle.mjs [--seconds 60] [--minutes 10]     (--quick: 15 s and 2 minutes)
//   (build the app and agent first; run under its own network namespace, the agent binds its port)
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { loadavg } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import {
  appIdentifier,
  descendants,
  launchApp,
  makeAppDirs,
  removeAppDirs,
  repoRoot,
} from '../../tests/desktop/harness.mjs';
import { signIn, writeKeysFile } from '../../tests/desktop/pageSupport.mjs';

const { values: options } = parseArgs({
  options: {
    seconds: { type: 'string' },
    minutes: { type: 'string' },
    quick: { type: 'boolean', default: false },
  },
});
const idleSeconds = Number(options.seconds ?? (options.quick ? 15 : 60));
const growthMinutes = Number(options.minutes ?? (options.quick ? 2 : 10));
const SERVERS = 20;
const KEY = 'odk-idle-bench-5d0c2e';
const FIXTURE = path.join(repoRoot, 'tests/agent_servers/fixtures/fixture_mcp_server.py');
const SETTLE_MS = 10_000; // start-up work (servers starting, first draws) ends before measuring
const SAMPLE_MS = 30_000;
const TICKS_PER_SECOND = 100; // USER_HZ

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function writeAgentConfiguration(dirs) {
  const dir = path.join(dirs.data, appIdentifier, 'agent');
  await mkdir(dir, { recursive: true });
  const mcpServers = {};
  const installedMCPs = {};
  for (let i = 0; i < SERVERS; i += 1) {
    const serverId = `idle-${i}`;
    mcpServers[serverId] = { command: '/usr/bin/python3', args: [FIXTURE], env: {} };
    installedMCPs[serverId] = {
      serverId,
      id: serverId,
      registryId: serverId,
      command: '/usr/bin/python3',
      args: [FIXTURE],
      env: {},
      tools: [],
      status: 'RUNNING',
    };
  }
  const record = {
    id: '0c9e7d6a-1b2c-4d3e-8f4a-5b6c7d8e9f00',
    name: 'Idle Bench Edge',
    workspacepaths: [],
    ownerId: '',
    status: 'OFFLINE',
    isShellEnabled: false,
    isFileSystemEnabled: false,
    createdAt: 1765870000000,
    installedMCPs,
    mcp_json: { mcpServers },
    mcp_config_path: path.join(dir, 'mcp_config.json'),
  };
  await writeFile(path.join(dir, 'edge_config.json'), JSON.stringify(record));
  await writeFile(path.join(dir, 'mcp_config.json'), JSON.stringify({ mcpServers }));
}

// The app's process tree by part, each process with its name, CPU ticks so far and PSS.
async function tree(pid) {
  const parts = {};
  for (const each of [pid, ...(await descendants(pid))]) {
    try {
      const stat = await readFile(`/proc/${each}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ticks = Number(fields[11]) + Number(fields[12]); // utime + stime
      const pss = Number(
        (await readFile(`/proc/${each}/smaps_rollup`, 'utf8')).match(/^Pss:\s+(\d+)/m)?.[1] ?? 0,
      );
      const part =
        each === pid || name.startsWith('WebKit')
          ? 'shell and WebKit'
          : name.startsWith('python')
            ? 'servers'
            : 'agent';
      parts[part] ??= { processes: 0, ticks: 0, pssKiB: 0 };
      parts[part].processes += 1;
      parts[part].ticks += ticks;
      parts[part].pssKiB += pss;
    } catch {
      // ended meanwhile
    }
  }
  return parts;
}

const mib = (kib) => (kib / 1024).toFixed(1);
const load = () =>
  loadavg()
    .map((value) => value.toFixed(2))
    .join(' ');

const dirs = await makeAppDirs();
let app;
try {
  await writeAgentConfiguration(dirs);
  const keysFile = await writeKeysFile(dirs, { [KEY]: 'Idle Bench Account' });
  app = await launchApp({ dirs, env: { ORBITDESK_AGENT_KEYS_FILE: keysFile } });
  await signIn(app, KEY);
  const deadline = Date.now() + 60_000;
  while (((await tree(app.pid)).servers?.processes ?? 0) < SERVERS) {
    if (Date.now() > deadline) throw new Error(`the agent did not start ${SERVERS} servers`);
    await sleep(500);
  }
  await sleep(SETTLE_MS);

  console.log(`load average before: ${load()}`);
  // The page's own work while idle: every timer and animation frame it asks for is counted.
  await app.execute(`
    const counts = (window.__idleCounts = { timers: 0, frames: 0, delays: [] });
    for (const name of ['setTimeout', 'setInterval']) {
      const original = window[name];
      window[name] = (...args) => { counts.timers += 1; counts.delays.push(name + ' ' + (args[1] ?? 0) + ' ms'); return original(...args); };
    }
    const frame = window.requestAnimationFrame;
    window.requestAnimationFrame = (callback) => { counts.frames += 1; return frame(callback); };`);
  const before = await tree(app.pid);
  await sleep(idleSeconds * 1000);
  const after = await tree(app.pid);
  const page = await app.execute('return window.__idleCounts');
  console.log(
    `page: ${page.timers} timers and ${page.frames} animation frames asked for over ${idleSeconds} s idle` +
      (page.delays.length ? ` (${page.delays.join(', ')})` : ''),
  );
  for (const [part, now] of Object.entries(after)) {
    const used = (now.ticks - (before[part]?.ticks ?? 0)) / TICKS_PER_SECOND;
    console.log(
      `${part.padEnd(17)} ${String(now.processes).padStart(2)} processes: ` +
        `CPU ${((used / idleSeconds) * 100).toFixed(2)}% over ${idleSeconds} s idle ` +
        `(${used.toFixed(2)} s), PSS ${mib(now.pssKiB)} MiB`,
    );
  }

  const samples = [];
  const end = Date.now() + growthMinutes * 60_000;
  for (;;) {
    const parts = await tree(app.pid);
    samples.push({
      shell: parts['shell and WebKit']?.pssKiB ?? 0,
      all: Object.values(parts).reduce((sum, part) => sum + part.pssKiB, 0),
    });
    if (Date.now() >= end) break;
    await sleep(Math.min(SAMPLE_MS, end - Date.now()));
  }
  for (const key of ['shell', 'all']) {
    const values = samples.map((sample) => sample[key]);
    console.log(
      `PSS of ${key === 'shell' ? 'shell and WebKit' : 'the whole tree'} over ${growthMinutes} min ` +
        `(${values.length} samples): first ${mib(values[0])} MiB, last ${mib(values.at(-1))} MiB, ` +
        `highest ${mib(Math.max(...values))} MiB, change ${mib(values.at(-1) - values[0])} MiB`,
    );
  }
  console.log(`load average after: ${load()}`);
} finally {
  if (app && (await app.isRunning())) await app.close();
  await removeAppDirs(dirs);
}
