// The server grid with many servers in a real Chromium against the reference agent: only the rows
// in view are drawn, yet every server is reachable by scrolling and by search, in the columns the
// window's width gives.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { AGENT_NAME, findAgent, startPageRig, typeSignInKey } from './support.mjs';

const KEY = 'od-e2e-grid-8d2e4f6a';
const SERVERS = 120;
const serverId = (i) => `srv-${String(i).padStart(3, '0')}`;

// Servers whose program does not exist: an agent that starts them fails at once, cheaply.
function gridServers() {
  const installedMCPs = {};
  const mcpServers = {};
  for (let i = 0; i < SERVERS; i += 1) {
    const id = serverId(i);
    mcpServers[id] = { command: `/nonexistent/${id}`, args: [], env: {} };
    installedMCPs[id] = { serverId: id, id, env: {}, tools: [], registryId: id, status: 'STOPPED' };
  }
  return { name: 'Grid Edge', installedMCPs, mcpServers };
}

const skip = findAgent() ? false : `${AGENT_NAME} is not built (no build*/ folder holds it)`;
let rig;

before(async () => {
  if (skip) return;
  rig = await startPageRig({
    name: 'grid-e2e',
    key: KEY,
    account: 'Grid Account',
    servers: gridServers(),
  });
});

after(async () => {
  await rig?.close();
});

test(
  'draws the rows in view and reaches every server by scrolling and search',
  { skip },
  async () => {
    const page = await rig.browser.newPage({ viewport: { width: 1280, height: 800 } });
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    await typeSignInKey(page, rig.baseUrl, KEY);
    await page.getByRole('button', { name: 'Connect' }).click();
    const card = (id) => page.locator(`article[data-server-id="${id}"]`);
    await card(serverId(0)).waitFor({ timeout: 15_000 });

    // The servers, the built-in card and the add tile, numbered in order.
    const cells = page.getByRole('list', { name: 'Servers' }).getByRole('listitem');
    assert.equal(await cells.first().getAttribute('aria-setsize'), String(SERVERS + 2));
    assert.equal(await cells.nth(2).getAttribute('aria-posinset'), '3');
    const drawn = await page.locator('article[data-server-id]').count();
    assert.ok(drawn > 2 && drawn < SERVERS / 2, `${drawn} cards drawn for one window`);

    // 1160 px of content holds two 400 px columns: the built-in card and the first server share a row.
    const [builtin, first, second] = await Promise.all(
      ['orbitdesk', serverId(0), serverId(1)].map((id) => card(id).boundingBox()),
    );
    assert.equal(builtin.y, first.y);
    assert.ok(first.x > builtin.x + builtin.width);
    assert.ok(second.y > first.y + first.height);

    await page.mouse.move(640, 600);
    for (let i = 0; i < 40 && !(await card(serverId(SERVERS - 1)).isVisible()); i += 1) {
      await page.mouse.wheel(0, 2000);
      await page.waitForTimeout(50);
    }
    await card(serverId(SERVERS - 1)).waitFor({ state: 'visible', timeout: 5_000 });
    await page.getByRole('button', { name: /Add new integration/ }).waitFor({ state: 'visible' });
    assert.equal(await card('orbitdesk').count(), 0, 'the first row is no longer drawn');

    await page.getByRole('button', { name: 'Search' }).click();
    await page.getByPlaceholder('Search MCP servers...').fill(serverId(77));
    await card(serverId(77)).waitFor({ state: 'visible', timeout: 5_000 });
    assert.deepEqual(
      await page
        .locator('article[data-server-id]')
        .evaluateAll((all) => all.map((a) => a.dataset.serverId)),
      [serverId(77)],
    );
    assert.deepEqual(pageErrors, []);
    await page.close();
  },
);

test(
  'the clear button stands still from its first showing, so a press aimed at it clears the search',
  { skip },
  async () => {
    const page = await rig.browser.newPage({ viewport: { width: 1280, height: 800 } });
    await typeSignInKey(page, rig.baseUrl, KEY);
    await page.getByRole('button', { name: 'Connect' }).click();
    await page.locator(`article[data-server-id="${serverId(0)}"]`).waitFor({ timeout: 15_000 });

    // A key right after opening the box, as a quick user or a test driver would, then the clear
    // button's place in every frame until the box has long finished growing.
    await page.getByRole('button', { name: 'Search' }).click();
    await page.keyboard.press('s');
    const places = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const seen = [];
          const start = performance.now();
          const sample = () => {
            const button = document.querySelector('button[aria-label="Clear search"]');
            if (button) {
              const { x, y, width, height } = button.getBoundingClientRect();
              seen.push({ x: x + width / 2, y: y + height / 2 });
            }
            if (performance.now() - start < 800) requestAnimationFrame(sample);
            else resolve(seen);
          };
          sample();
        }),
    );
    assert.ok(places.length > 0, 'the clear button showed');
    assert.deepEqual(
      places.filter((place) => place.x !== places[0].x || place.y !== places[0].y),
      [],
      `the clear button moved after it first showed at ${JSON.stringify(places[0])}`,
    );

    // A press at the first place it showed at reaches it.
    await page.mouse.click(places[0].x, places[0].y);
    await page.getByRole('button', { name: 'Search' }).waitFor({ timeout: 5_000 });
    await page.locator('article[data-server-id="orbitdesk"]').waitFor({ timeout: 5_000 });
    await page.close();
  },
);
