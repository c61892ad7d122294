// Server grid benchmark in Chromium: the reference agent holds 500 installed servers; the page
// signs in, renders the grid, and a search is typed key by key. Prints the longest main-thread
// task of the grid's first render and of each keystroke, and the most work the thread did in one
// task (target: under 50 ms each), read from a Chromium performance trace. The grid draws only the rows in view: the first render ends when
// its cells know the whole count and the first cards are drawn.
// One more server, first in the grid, really runs and offers 300 tools: its panel is opened from
// the card's tools count (target: at most 50 ms of work in any task) and a filter is typed into
// its tool list key by key (target: under 16 ms of work per keystroke).
//
//   flock /tmp/orbitdesk-9528.lock node bench/cards/run.mjs [servers] [tools]
//   (build the agent first; the interface is built here from ui/)
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startPageRig, typeSignInKey } from '../../ui/e2e/support.mjs';

const SERVERS = Number(process.argv[2] ?? 500);
const TOOLS = Number(process.argv[3] ?? 300);
const KEY = 'bench-cards-key';
const SEARCH = 'gmail-work-4';
const TOOL_FILTER = 'tool-29';
const MANY_TOOLS_ID = 'many-tools';
const MANY_TOOLS_SERVER = path.join(
  path.dirname(fileURLToPath(import.meta.url)),
  'many_tools_server.mjs',
);

// The agent starts every server it holds: each program here is missing, so a start fails at
// once and costs nothing, and the page draws custom cards under two kinds of id with a few
// statuses (the agent then reports its own).
function benchServers(count) {
  const installedMCPs = {};
  const mcpServers = {};
  const manyTools = [process.execPath, [MANY_TOOLS_SERVER, String(TOOLS)]];
  mcpServers[MANY_TOOLS_ID] = { command: manyTools[0], args: manyTools[1], env: {} };
  installedMCPs[MANY_TOOLS_ID] = {
    serverId: MANY_TOOLS_ID,
    id: MANY_TOOLS_ID,
    command: manyTools[0],
    args: manyTools[1],
    env: {},
    tools: [],
    registryId: MANY_TOOLS_ID,
  };
  const statuses = ['RUNNING', 'STOPPED', 'ERROR', 'INSTALLING'];
  for (let i = 0; i < count; i += 1) {
    const serverId = i % 2 ? `custom-${i}` : `gmail-work-${i}`;
    const [command, args] = [`/nonexistent/tool-${i}`, ['--stdio']];
    mcpServers[serverId] = { command, args, env: { TOKEN: `t${i}` } };
    installedMCPs[serverId] = {
      serverId,
      id: serverId,
      command,
      args,
      env: {},
      tools: Array.from({ length: i % 7 }, (_, t) => ({ name: `tool${t}` })),
      registryId: serverId,
      status: statuses[i % 4],
    };
  }
  return { name: 'Bench Edge', installedMCPs, mcpServers };
}

// The longest task on the page's main thread between two marks of the page, in milliseconds:
// `wall` from its start to its end, and `work` the most time the thread itself ran in one task
// (the trace's thread time). On a busy machine a task's wall time also holds the time the thread
// waited for a processor while other processes ran. The marks are made on that thread, so they
// also tell which thread it is.
function longestTask(events, fromMark, toMark) {
  const markOf = (name) => events.find((e) => e.name === name && e.cat.includes('user_timing'));
  const from = markOf(fromMark);
  const to = markOf(toMark);
  if (!from || !to) throw new Error(`marks ${fromMark}/${toMark} missing from the trace`);
  // Top-level tasks of the thread, as complete events (newer Chromium names them this way).
  const tasks = events.filter(
    (e) =>
      (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask') &&
      e.ph === 'X' &&
      e.pid === from.pid &&
      e.tid === from.tid,
  );
  if (tasks.length === 0) throw new Error('the trace holds no tasks of the main thread');
  const longest = { wall: 0, work: 0 };
  for (const task of tasks) {
    if (task.ts + task.dur < from.ts || task.ts > to.ts) continue;
    longest.wall = Math.max(longest.wall, task.dur / 1000);
    longest.work = Math.max(longest.work, (task.tdur ?? task.dur) / 1000);
  }
  return longest;
}

const describeLongest = ({ wall, work }) =>
  `longest main-thread task ${wall.toFixed(1)} ms (most work in one task ${work.toFixed(1)} ms)`;

const rig = await startPageRig({
  name: 'bench-cards',
  key: KEY,
  account: 'Bench',
  servers: benchServers(SERVERS),
});
const { browser } = rig;
try {
  const page = await browser.newPage({
    viewport: { width: 1280, height: 800 },
  });
  await typeSignInKey(page, rig.baseUrl, KEY);
  const mark = (name) => page.evaluate((n) => performance.mark(n), name);
  // The driver sets up its own page scripts on first use (tens of milliseconds in one task of
  // the page's thread): done here, before the measured span, so that only the page's work counts.
  await page.waitForFunction(() => true);
  // Pressed as a user would, at the button's centre: the driver's own click runs its checks of
  // the target inside the page's input task, which is no work of the page's.
  const connect = await page.getByRole('button', { name: 'Connect' }).boundingBox();

  await browser.startTracing(page, {
    // Only the tasks and the marks: a fuller trace costs the page, and the driver, far more.
    categories: ['toplevel', 'blink.user_timing'],
  });
  // The first view is watched for from inside the page, by an observer set up beforehand: the
  // driver's own polling would run its scripts in the page's frames. (Its cells count the
  // servers, the built-in card and the add tile.)
  await page.evaluate((count) => {
    const drawn = () =>
      document.querySelector(`[role="listitem"][aria-setsize="${count}"] article[data-server-id]`);
    window.firstView = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (!drawn()) return;
        observer.disconnect();
        resolve();
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
  }, SERVERS + 3);
  await mark('render-start');
  await page.mouse.click(connect.x + connect.width / 2, connect.y + connect.height / 2);
  await page.evaluate(() => window.firstView);
  await page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))),
  );
  await mark('render-end');
  const drawn = await page.locator('article[data-server-id]').count();

  // The panel of the server with many tools, opened from its card once it runs.
  const toolsCount = page.getByRole('button', {
    name: `${TOOLS} tools of ${MANY_TOOLS_ID}: details`,
  });
  await toolsCount.waitFor({ timeout: 120_000 });
  const countBox = await toolsCount.boundingBox();
  await page.evaluate(() => {
    window.panelDrawn = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (!document.querySelector('[role=dialog] article[data-tool]')) return;
        observer.disconnect();
        resolve();
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
  });
  await mark('panel-start');
  await page.mouse.click(countBox.x + countBox.width / 2, countBox.y + countBox.height / 2);
  await page.evaluate(() => window.panelDrawn);
  await page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))),
  );
  await mark('panel-end');
  const toolRows = await page.locator('[role=dialog] article[data-tool]').count();
  const toolsTab = await page.getByRole('tab', { name: /^Tools/ }).textContent();
  await page.getByRole('searchbox', { name: 'Filter tools' }).focus();
  const filterKeys = [...TOOL_FILTER];
  for (const [index, key] of filterKeys.entries()) {
    await mark(`filter-${index}-start`);
    await page.keyboard.press(key);
    await page.evaluate(
      () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))),
    );
    await mark(`filter-${index}-end`);
  }
  const filteredRows = await page.locator('[role=dialog] article[data-tool]').count();
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Search' }).click();
  // Typed into the focused field as a keyboard would, without the driver's checks of the target.
  await page.getByPlaceholder('Search MCP servers...').focus();
  const keys = [...SEARCH];
  for (const [index, key] of keys.entries()) {
    await mark(`key-${index}-start`);
    await page.keyboard.press(key === ' ' ? 'Space' : key);
    // Until the frame after the keystroke has been drawn.
    await page.evaluate(
      () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))),
    );
    await mark(`key-${index}-end`);
  }
  const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;

  console.log(
    `servers: ${SERVERS} (+ the built-in card and ${MANY_TOOLS_ID}); cards drawn in the first view: ${drawn}`,
  );
  console.log(
    `grid first render (sign-in to the first view of ${SERVERS + 2} cards): ${describeLongest(longestTask(events, 'render-start', 'render-end'))}`,
  );
  console.log(
    `server panel of ${TOOLS} tools (${toolsTab}; ${toolRows} rows drawn), from the click on the tools count: ${describeLongest(longestTask(events, 'panel-start', 'panel-end'))}`,
  );
  for (const [index, key] of filterKeys.entries()) {
    const longest = longestTask(events, `filter-${index}-start`, `filter-${index}-end`);
    console.log(`tool filter keystroke "${key}": ${describeLongest(longest)}`);
  }
  console.log(`tool rows drawn after "${TOOL_FILTER}": ${filteredRows}`);
  for (const [index, key] of keys.entries()) {
    const longest = longestTask(events, `key-${index}-start`, `key-${index}-end`);
    console.log(`search keystroke "${key}": ${describeLongest(longest)}`);
  }
  console.log(
    `cards left after "${SEARCH}": ${await page.locator('article[data-server-id]').count()}`,
  );
} finally {
  await rig.close();
}
