// Log viewer benchmark in Chromium: the real viewer and activity store with 100,000 entries held
// for one server. Prints the time from opening the viewer to its first painted frame and the
// main-thread work it took, the longest task of the page (from a Chromium trace) while 1,000 new
// entries a second arrive for 5 seconds (the oldest evicted past the store's limit), the heap the
// entries take, and the time to build the download text of every entry.
// Targets: opening within 100 ms of main-thread work, every task of the stream under 16 ms, the
// text within 1 s.
//
//   node bench/log-viewer/run.mjs [entries] [--profile]   (needs ui/node_modules; builds the page)
//
// --profile also prints, for the longest tasks of each phase, what they spent their time on: the
// trace's events inside the task (script, garbage collection, layout ...) and the functions a CPU
// profile sampled there most; and which functions allocated the most memory in the phase.
import { mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '../../ui');
const args = process.argv.slice(2);
const profiling = args.includes('--profile');
const entries = Number(args.find((arg) => !arg.startsWith('--')) ?? 100_000);
const STREAM_SECONDS = 5;
const STREAM_PER_SECOND = 1_000;

const { build } = await import(path.join(uiDir, 'node_modules/vite/dist/node/index.js'));
const { launchChromium } = await import(path.join(uiDir, 'e2e/support.mjs'));
const { describeAllocations, describeAllTasks, describeLongestTasks } =
  await import('./taskProfile.mjs');

const work = await mkdtemp(path.join(tmpdir(), 'orbitdesk-bench-log-viewer-'));
try {
  const page = (await readFile(path.join(here, 'page.ts'), 'utf8')).replaceAll('__UI__', uiDir);
  await writeFile(path.join(work, 'page.ts'), page);
  await writeFile(
    path.join(work, 'index.html'),
    '<!doctype html><html><body><div id="root"></div><script type="module" src="./page.ts"></script></body></html>',
  );
  // Built with the interface's own configuration (its renderer and aliases); the page's bare
  // imports find the interface's packages through a link.
  await symlink(path.join(uiDir, 'node_modules'), path.join(work, 'node_modules'), 'dir');
  await build({
    configFile: path.join(uiDir, 'vite.config.ts'),
    root: work,
    logLevel: 'error',
    // Unminified when profiling, so the profile names the functions.
    build: { outDir: path.join(work, 'dist'), emptyOutDir: true, minify: !profiling },
  });

  const dist = path.join(work, 'dist');
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = createServer(async (request, response) => {
    const file = path.join(dist, request.url === '/' ? 'index.html' : request.url.split('?')[0]);
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        'content-type': types[path.extname(file)] ?? 'application/octet-stream',
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

  const browser = await launchChromium();
  try {
    const tab = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await tab.goto(`http://127.0.0.1:${server.address().port}/`);
    await tab.waitForFunction(() => 'bench' in window);
    // The heap after a full collection, before and after the entries are stored.
    const cdp = await tab.context().newCDPSession(tab);
    const heapBytes = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      return (await cdp.send('Runtime.getHeapUsage')).usedSize;
    };
    const heapBefore = await heapBytes();
    await tab.evaluate((count) => window.bench.prefill(count), entries);
    const entriesBytes = (await heapBytes()) - heapBefore;

    // Each phase runs under a Chromium trace: the page's main-thread tasks, each with its wall
    // time and its thread (CPU) time. On a busy machine wall time includes waiting for a core;
    // thread time does not, so both are printed.
    const traced = async (label, run) => {
      await browser.startTracing(tab, {
        categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'],
      });
      if (profiling) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
        await cdp.send('Profiler.start');
        await cdp.send('HeapProfiler.startSampling', {
          samplingInterval: 4096,
          includeObjectsCollectedByMajorGC: true,
          includeObjectsCollectedByMinorGC: true,
        });
      }
      const result = await run();
      const profile = profiling ? (await cdp.send('Profiler.stop')).profile : null;
      const allocations = profiling ? (await cdp.send('HeapProfiler.stopSampling')).profile : null;
      const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
      const main = trace.traceEvents.find(
        (event) => event.name === 'thread_name' && event.args?.name === 'CrRendererMain',
      );
      const threadEvents = trace.traceEvents.filter(
        (event) => event.ph === 'X' && event.tid === main?.tid,
      );
      const runTasks = threadEvents
        .filter((event) => event.name === 'RunTask')
        .map((event) => ({ ...event, tdur: event.tdur ?? event.dur }));
      const tasks = runTasks.map((event) => ({ wall: event.dur / 1000, cpu: event.tdur / 1000 }));
      if (profiling) {
        process.stdout.write(
          [
            `${label}: longest tasks`,
            ...describeLongestTasks(runTasks, threadEvents, profile, 3),
            ...describeAllTasks(runTasks, threadEvents, profile),
            ...describeAllocations(allocations, 12),
          ]
            .concat('')
            .join('\n'),
        );
      }
      const longest = (key) => Math.max(0, ...tasks.map((task) => task[key]));
      const total = (key) => tasks.reduce((sum, task) => sum + task[key], 0);
      return { result, tasks, longest, total };
    };

    const open = await traced('open', () => tab.evaluate(() => window.bench.open()));
    const stream = await traced('stream', () =>
      tab.evaluate(
        ([seconds, perSecond]) => window.bench.stream(seconds, perSecond),
        [STREAM_SECONDS, STREAM_PER_SECOND],
      ),
    );
    const text = await traced('download text', () =>
      tab.evaluate(() => window.bench.downloadText()),
    );

    const fmt = (ms) => `${ms.toFixed(1)} ms`;
    const over16 = (key) => stream.tasks.filter((task) => task[key] >= 16).length;
    process.stdout.write(
      [
        `log viewer in Chromium, ${entries.toLocaleString('en')} entries held for one server`,
        `heap taken by the entries and their index: ${(entriesBytes / 2 ** 20).toFixed(1)} MiB ` +
          `(${((entriesBytes / 2 ** 20) * (100_000 / entries)).toFixed(1)} MiB per 100,000 entries)`,
        `open, to the first painted frame: ${fmt(open.result)} wall, ` +
          `${fmt(open.total('cpu'))} main-thread CPU   (target 100 ms of CPU)`,
        `${STREAM_PER_SECOND}/s new entries for ${STREAM_SECONDS} s (${stream.tasks.length} tasks): ` +
          `longest task ${fmt(stream.longest('wall'))} wall, ${fmt(stream.longest('cpu'))} CPU ` +
          `(target 16 ms); tasks at 16 ms or more: ${over16('wall')} wall, ${over16('cpu')} CPU`,
        `  main-thread CPU of the stream in all: ${fmt(stream.total('cpu'))}`,
        `  entries sent ${stream.result.sent}, held afterwards ${stream.result.held}; ` +
          `title afterwards: ${stream.result.shown}`,
        `download text of ${text.result.entries.toLocaleString('en')} entries: ${fmt(text.result.ms)} wall, ` +
          `task ${fmt(text.longest('cpu'))} CPU, ${(text.result.chars / 1e6).toFixed(1)} M characters` +
          `   (target 1000 ms)`,
        '',
      ].join('\n'),
    );
  } finally {
    await browser.close();
    server.close();
  }
} finally {
  await rm(work, { recursive: true, force: true });
}
