// Smoothness of the real app's webview with and without accelerated compositing: the app under
// Xvfb with a scripted agent that signs it in and pushes log entries for one server. For each
// rendering mode it records the page's animation frames while the log viewer opens, while its
// list scrolls, and while the catalog browser opens, and prints the longest gap between two
// frames and how many gaps reached 50 ms (a frame gap of 50 ms is a stall the user sees).
//
//   node bench/webview-smoothness/run.mjs [runs] [entries]   (build first; port 9528 must be free)
import {
  prepareScriptedAgent,
  recordWithOneServer,
} from '../../tests/desktop/fixtures/scripted_agent_app.mjs';
import { launchApp, makeAppDirs, removeAppDirs } from '../../tests/desktop/harness.mjs';

const runs = Number(process.argv[2] ?? 3);
const entries = Number(process.argv[3] ?? 10_000);
const SERVER = 'gmail';
const CONFIG = recordWithOneServer(SERVER, { id: 'edge-bench', name: 'Bench' });

const START_RECORDING = `
  window.__frames = [];
  window.__recording = true;
  const loop = (time) => {
    window.__frames.push(time);
    if (window.__recording) requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);`;
const STOP_RECORDING = `
  window.__recording = false;
  const frames = window.__frames;
  const gaps = frames.slice(1).map((time, i) => time - frames[i]);
  return { frames: frames.length, longest: Math.max(0, ...gaps), over50: gaps.filter((g) => g >= 50).length };`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Records frames around `action` and for `settleMs` after it.
async function recorded(app, action, settleMs = 1000) {
  await app.execute(START_RECORDING);
  await action();
  await sleep(settleMs);
  return app.execute(STOP_RECORDING);
}

async function measure(mode) {
  const agent = await prepareScriptedAgent({ configPushes: [CONFIG] });
  const dirs = await makeAppDirs();
  const app = await launchApp({
    dirs,
    appPath: agent.appPath,
    env: { ...agent.env, ORBITDESK_WEBVIEW_ACCELERATION: mode },
  });
  try {
    await app.waitFor('return !!document.querySelector("#apiKey")', { timeout: 30000 });
    await app.type('#apiKey', 'odk-bench-5d1f0c');
    await app.click('form button[type=submit]');
    await agent.waitFor('signed in', { timeout: 30000 });
    await app.waitFor('return !!document.querySelector(\'button[aria-label="View Logs"]\')', {
      timeout: 30000,
    });
    for (let i = 0; i < entries; i += 1) {
      agent.push('mcp_log', {
        server_id: SERVER,
        logger: 'mcp.gmail',
        level: i % 10 === 0 ? 'warning' : 'info',
        type: 'log',
        message: `line ${i}: ${'detail '.repeat(i % 7)}`,
      });
    }
    // The entries arrive first, with the viewer open so its title says when all are held; the
    // measured opening is the second one.
    const viewLogs = `article[data-server-id="${SERVER}"] button[aria-label="View Logs"]`;
    const allShown = `return document.querySelector('[role=dialog] h2')?.textContent?.includes('(${entries} entries)')`;
    const closeDialog = async () => {
      await app.execute(
        "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))",
      );
      await app.waitFor("return !document.querySelector('[role=dialog]')", { timeout: 10000 });
    };
    await app.click(viewLogs);
    await app.waitFor(allShown, { timeout: 120000 });
    await closeDialog();
    const open = await recorded(app, async () => {
      await app.click(viewLogs);
      await app.waitFor(allShown, { timeout: 30000 });
    });
    const scroll = await recorded(
      app,
      () =>
        app.executeAsync(`
          const done = arguments[0];
          const panel = document.querySelector('[data-testid=log-panel]');
          const end = performance.now() + 3000;
          const step = () => {
            panel.scrollTop += 150;
            if (performance.now() < end && panel.scrollTop + panel.clientHeight < panel.scrollHeight)
              requestAnimationFrame(step);
            else done();
          };
          requestAnimationFrame(step);`),
      200,
    );
    await closeDialog();
    const catalog = await recorded(app, async () => {
      await app.execute(
        "[...document.querySelectorAll('button')].find((b) => b.textContent.includes('Add new integration')).click()",
      );
      await app.waitFor("return !!document.querySelector('[role=dialog]')", { timeout: 10000 });
    });
    return { open, scroll, catalog };
  } finally {
    await app.close();
    await agent.dispose();
    await removeAppDirs(dirs);
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = { on: [], off: [] };
for (let run = 0; run < runs; run += 1) {
  for (const mode of ['on', 'off']) results[mode].push(await measure(mode));
}
const label = { on: 'composited (GPU path)', off: 'without compositing' };
const lines = [
  `webview smoothness, ${entries.toLocaleString('en')} log entries, median of ${runs}`,
];
for (const mode of ['on', 'off']) {
  const row = (phase) => {
    const longest = median(results[mode].map((r) => r[phase].longest)).toFixed(0);
    const over = median(results[mode].map((r) => r[phase].over50));
    const frames = median(results[mode].map((r) => r[phase].frames));
    return `${phase}: ${frames} frames, longest gap ${longest} ms, gaps >= 50 ms: ${over}`;
  };
  lines.push(`${label[mode]}\n  ${['open', 'scroll', 'catalog'].map(row).join('\n  ')}`);
}
process.stdout.write(lines.join('\n') + '\n');
