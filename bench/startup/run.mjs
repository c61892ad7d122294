// Start-up benchmark: the real app against a bare WebKitGTK window serving the same interface from
// disk, measured in the same run and alternated. For each: the median time from process start to
// "page load finished", and the median of the peak resident memory of its whole process tree (the
// shell plus the WebKit web and network processes), sampled from /proc.
//
//   node bench/startup/run.mjs [runs]      (build first; ORBITDESK_BUILD_DIR defaults to build/)
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import {
  buildDir,
  descendants,
  makeAppDirs,
  removeAppDirs,
  repoRoot,
  startXvfb,
} from '../../tests/desktop/harness.mjs';

const runs = Number(process.argv[2] ?? 7);
const settleMs = 2000; // keep sampling after the load: the web process grows while it renders
const sampleMs = 20;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function rssKiB(pid) {
  try {
    const status = await readFile(`/proc/${pid}/status`, 'utf8');
    const match = status.match(/^VmRSS:\s+(\d+) kB/m);
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

async function treeRssKiB(pid) {
  const pids = [pid, ...(await descendants(pid))];
  const sizes = await Promise.all(pids.map(rssKiB));
  return sizes.reduce((sum, size) => sum + size, 0);
}

async function measure(command, args, display) {
  const dirs = await makeAppDirs();
  const started = performance.now();
  const child = spawn(command, args, {
    env: {
      ...process.env,
      DISPLAY: display,
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
    },
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  let loadedAt;
  let output = '';
  child.stdout.on('data', (chunk) => {
    output += chunk;
    if (loadedAt === undefined && /Page load finished: /.test(output)) loadedAt = performance.now();
  });
  let peak = 0;
  const deadline = started + 30000;
  while (performance.now() < deadline) {
    peak = Math.max(peak, await treeRssKiB(child.pid));
    if (loadedAt !== undefined && performance.now() - loadedAt > settleMs) break;
    await sleep(sampleMs);
  }
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    // already gone
  }
  await removeAppDirs(dirs);
  if (loadedAt === undefined) throw new Error(`${command} never finished loading its page`);
  return { loadMs: loadedAt - started, peakMiB: peak / 1024 };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const xvfb = await startXvfb();
try {
  const app = [path.join(buildDir, 'orbitdesk-edge'), []];
  const bare = [
    path.join(buildDir, 'bench', 'orbitdesk-bare-window'),
    [path.join(repoRoot, 'ui', 'dist')],
  ];
  const results = { app: [], bare: [] };
  for (let i = 0; i < runs; i += 1) {
    results.app.push(await measure(...app, xvfb.display));
    results.bare.push(await measure(...bare, xvfb.display));
  }
  const summary = {};
  for (const [name, samples] of Object.entries(results)) {
    summary[name] = {
      loadMs: median(samples.map((s) => s.loadMs)),
      peakMiB: median(samples.map((s) => s.peakMiB)),
    };
    console.log(
      `${name.padEnd(5)} load finished: median ${summary[name].loadMs.toFixed(0)} ms ` +
        `(${samples.map((s) => s.loadMs.toFixed(0)).join(', ')}); ` +
        `peak RSS: median ${summary[name].peakMiB.toFixed(1)} MiB`,
    );
  }
  console.log(
    `ratio app/bare: load ${(summary.app.loadMs / summary.bare.loadMs).toFixed(2)}x, ` +
      `memory ${(summary.app.peakMiB / summary.bare.peakMiB).toFixed(2)}x (target <= 1.2x) over ${runs} runs each`,
  );
} finally {
  await xvfb.stop();
}
