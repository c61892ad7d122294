// Start-up benchmark: the real app, a bare WebKitGTK window serving the same interface from disk,
// and Chromium's --app window on the same interface served over loopback HTTP, measured in the
// same run and alternated. For each: the median time from process start to the page's load event,
// and the medians of the peak resident (RSS) and proportional (PSS, from smaps_rollup) memory of
// its whole process tree, sampled from /proc. PSS counts shared pages once across the tree, so it
// is the fair figure for multi-process browsers. PSS also shares a library's pages with processes
// outside the tree (another engineer's browser, the X server's GL), so after settling the tree's
// distinct physical pages are counted too (from pagemap; needs root): a figure no other process
// moves.
//
// Targets: the app within 0.9x the bare window's load time and 0.6x its PSS, and within 0.5x
// Chromium's load time and PSS. The load average is printed with the figures: times are only
// comparable at a similar load.
//
//   node bench/startup/run.mjs [runs] [--only app,bare,chromium] [--before <app build>]
//   (--before measures another build of the app alongside, e.g. one without a change, and prints
//   its ratios too; build first; ORBITDESK_BUILD_DIR defaults to build/; run under its own network namespace,
//   the app's agent binds its port)
import { spawn } from 'node:child_process';
import { mkdtemp, open, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';

import {
  buildDir,
  descendants,
  makeAppDirs,
  removeAppDirs,
  repoRoot,
  startXvfb,
} from '../../tests/desktop/harness.mjs';

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: { only: { type: 'string' }, before: { type: 'string' } },
});
const runs = Number(positionals[0] ?? 5);
const only = options.only?.split(',');
const settleMs = 2000; // keep sampling after the load: the web process grows while it renders
const sampleMs = 20;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function memoryKiB(pid) {
  const read = async (file, pattern) => {
    try {
      const match = (await readFile(`/proc/${pid}/${file}`, 'utf8')).match(pattern);
      return match ? Number(match[1]) : 0;
    } catch {
      return 0; // ended meanwhile
    }
  };
  const [rss, pss] = await Promise.all([
    read('status', /^VmRSS:\s+(\d+) kB/m),
    read('smaps_rollup', /^Pss:\s+(\d+) kB/m),
  ]);
  return { rss, pss };
}

async function treeMemoryKiB(pid) {
  const pids = [pid, ...(await descendants(pid))];
  const sizes = await Promise.all(pids.map(memoryKiB));
  return sizes.reduce((sum, size) => ({ rss: sum.rss + size.rss, pss: sum.pss + size.pss }), {
    rss: 0,
    pss: 0,
  });
}

// Adds the physical frame numbers of the process's resident pages to `frames`. Only mappings with
// resident pages are read, in slices, as the engines reserve many GiB they never touch. Answers
// false when the kernel hides frame numbers (not root).
async function addResidentFrames(pid, frames) {
  let smaps;
  let pagemap;
  try {
    smaps = await readFile(`/proc/${pid}/smaps`, 'utf8');
    pagemap = await open(`/proc/${pid}/pagemap`, 'r');
  } catch {
    await pagemap?.close();
    return true; // ended meanwhile
  }
  const page = 4096;
  const slicePages = 65536;
  const buffer = Buffer.alloc(slicePages * 8);
  let visible = true;
  try {
    for (const [, start, end, rss] of smaps.matchAll(
      /^([0-9a-f]+)-([0-9a-f]+) [^\n]*\n(?:(?!Rss:)[^\n]*\n)*?Rss:\s+(\d+) kB/gm,
    )) {
      if (Number(rss) === 0) continue;
      const first = parseInt(start, 16) / page;
      const last = parseInt(end, 16) / page;
      for (let from = first; from < last; from += slicePages) {
        const count = Math.min(slicePages, last - from);
        const { bytesRead } = await pagemap.read(buffer, 0, count * 8, from * 8);
        for (let offset = 0; offset + 8 <= bytesRead; offset += 8) {
          const high = buffer.readUInt32LE(offset + 4);
          if (!(high & 0x80000000)) continue; // not present
          const frame = (high & 0x7fffff) * 2 ** 32 + buffer.readUInt32LE(offset);
          if (frame === 0) visible = false;
          frames.add(frame);
        }
      }
    }
  } finally {
    await pagemap.close();
  }
  return visible;
}

// The tree's resident memory with each physical page counted once, in KiB (undefined unless
// root).
async function treeDistinctKiB(pid) {
  const frames = new Set();
  let visible = true;
  for (const member of [pid, ...(await descendants(pid))]) {
    visible = (await addResidentFrames(member, frames)) && visible;
  }
  return visible ? frames.size * 4 : undefined;
}

// Serves ui/dist over loopback HTTP for Chromium, with one line added to the page that reports
// its load event back, so all three windows are timed to the same event.
async function serveInterface(onLoaded) {
  const dist = path.join(repoRoot, 'ui', 'dist');
  const types = {
    '.html': 'text/html',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.png': 'image/png',
    '.svg': 'image/svg+xml',
    '.ico': 'image/x-icon',
    '.json': 'application/json',
  };
  const server = createServer(async (request, response) => {
    const pathname = new URL(request.url, 'http://localhost').pathname;
    if (pathname === '/__loaded') {
      onLoaded();
      response.end();
      return;
    }
    const file = path.join(dist, pathname === '/' ? 'index.html' : path.normalize(pathname));
    if (!file.startsWith(dist + path.sep)) {
      response.writeHead(404);
      response.end();
      return;
    }
    try {
      let body = await readFile(file);
      if (file.endsWith('index.html')) {
        body = body
          .toString()
          .replace(
            '</head>',
            "<script>addEventListener('load', () => fetch('/__loaded'))</script></head>",
          );
      }
      response.writeHead(200, {
        'content-type': types[path.extname(file)] ?? 'application/octet-stream',
      });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

async function measure({ command, args, loadedByOutput }, display, loadSignal) {
  const dirs = await makeAppDirs();
  const profile = await mkdtemp(path.join(tmpdir(), 'orbitdesk-bench-profile-'));
  let loadedAt;
  loadSignal.current = () => {
    if (loadedAt === undefined) loadedAt = performance.now();
  };
  const started = performance.now();
  const child = spawn(command, args(profile), {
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
  let output = '';
  child.stdout.on('data', (chunk) => {
    output += chunk;
    if (loadedByOutput && /Page load finished: /.test(output)) loadSignal.current();
  });
  const peak = { rss: 0, pss: 0 };
  const deadline = started + 30000;
  while (performance.now() < deadline) {
    const now = await treeMemoryKiB(child.pid);
    peak.rss = Math.max(peak.rss, now.rss);
    peak.pss = Math.max(peak.pss, now.pss);
    if (loadedAt !== undefined && performance.now() - loadedAt > settleMs) break;
    await sleep(sampleMs);
  }
  const distinct = loadedAt === undefined ? undefined : await treeDistinctKiB(child.pid);
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    // already gone
  }
  await new Promise((resolve) =>
    child.exitCode !== null ? resolve() : child.once('exit', resolve),
  );
  await removeAppDirs(dirs);
  await rm(profile, { recursive: true, force: true });
  if (loadedAt === undefined) throw new Error(`${command} never finished loading its page`);
  return {
    loadMs: loadedAt - started,
    rssMiB: peak.rss / 1024,
    pssMiB: peak.pss / 1024,
    distinctMiB: distinct === undefined ? undefined : distinct / 1024,
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const loadSignal = { current: () => {} };
const server = await serveInterface(() => loadSignal.current());
const xvfb = await startXvfb();
try {
  const url = `http://127.0.0.1:${server.address().port}/`;
  const windows = {
    app: {
      command: path.join(buildDir, 'orbitdesk-edge'),
      args: () => [],
      loadedByOutput: true,
    },
    ...(options.before && {
      before: { command: path.resolve(options.before), args: () => [], loadedByOutput: true },
    }),
    bare: {
      command: path.join(buildDir, 'bench', 'orbitdesk-bare-window'),
      args: () => [path.join(repoRoot, 'ui', 'dist')],
      loadedByOutput: true,
    },
    chromium: {
      command: '/usr/bin/chromium',
      args: (profile) => [
        `--app=${url}`,
        `--user-data-dir=${profile}`,
        '--no-sandbox',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--disable-quic',
        '--window-size=800,1000',
      ],
      loadedByOutput: false,
    },
  };
  const measured = Object.entries(windows).filter(([name]) => !only || only.includes(name));
  const results = Object.fromEntries(measured.map(([name]) => [name, []]));
  const loadBefore = loadavg();
  for (let i = 0; i < runs; i += 1) {
    for (const [name, window] of measured) {
      results[name].push(await measure(window, xvfb.display, loadSignal));
    }
  }
  const summary = {};
  for (const [name, samples] of Object.entries(results)) {
    summary[name] = {
      loadMs: median(samples.map((s) => s.loadMs)),
      rssMiB: median(samples.map((s) => s.rssMiB)),
      pssMiB: median(samples.map((s) => s.pssMiB)),
      distinctMiB: samples.every((s) => s.distinctMiB !== undefined)
        ? median(samples.map((s) => s.distinctMiB))
        : undefined,
    };
    const distinct = summary[name].distinctMiB?.toFixed(1) ?? 'n/a (needs root)';
    console.log(
      `${name.padEnd(8)} load: median ${summary[name].loadMs.toFixed(0).padStart(5)} ms ` +
        `(${samples.map((s) => s.loadMs.toFixed(0)).join(', ')}); ` +
        `peak PSS ${summary[name].pssMiB.toFixed(1)} MiB, peak RSS ${summary[name].rssMiB.toFixed(1)} MiB, ` +
        `settled distinct ${distinct} MiB`,
    );
  }
  const ratio = (a, b, field) => (summary[a][field] / summary[b][field]).toFixed(2);
  for (const [name, other, loadTarget, memoryTarget] of [
    ['app', 'bare', 0.9, 0.6],
    ['app', 'chromium', 0.5, 0.5],
    ['app', 'before'],
    ['before', 'bare', 0.9, 0.6],
    ['before', 'chromium', 0.5, 0.5],
  ]) {
    if (!summary[name] || !summary[other]) continue;
    const target = (value) => (value === undefined ? '' : ` (target <= ${value}x)`);
    const distinct = summary[name].distinctMiB && summary[other].distinctMiB;
    console.log(
      `ratio ${name}/${other}: load ${ratio(name, other, 'loadMs')}x${target(loadTarget)}, ` +
        `PSS ${ratio(name, other, 'pssMiB')}x${target(memoryTarget)}, ` +
        `RSS ${ratio(name, other, 'rssMiB')}x` +
        (distinct ? `, distinct ${ratio(name, other, 'distinctMiB')}x` : ''),
    );
  }
  const load = (averages) => averages.map((value) => value.toFixed(2)).join(' ');
  console.log(
    `medians over ${runs} runs each; load average before ${load(loadBefore)}, after ${load(loadavg())}`,
  );
} finally {
  await xvfb.stop();
  server.close();
}
