// Menus and dialogs from the keyboard in a real Chromium against the reference agent: the card
// menu and the category menu open at their first item, move focus with the arrows and give it back
// to their button when they close; the catalog browser keeps Tab inside until Escape closes it
// and gives focus back to the tile that opened it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { AGENT_NAME, findAgent, startPageRig, typeSignInKey } from './support.mjs';

const KEY = 'od-e2e-menus-5c7a9e2b';

const skip = findAgent() ? false : `${AGENT_NAME} is not built (no build*/ folder holds it)`;
let rig;
let page;

// What has focus: its role and accessible text, enough to tell menu items and buttons apart.
function describeFocus() {
  const element = document.activeElement;
  return {
    role: element?.getAttribute('role') ?? element?.tagName.toLowerCase(),
    label: (element?.getAttribute('aria-label') ?? element?.textContent ?? '').trim(),
    inDialog: element?.closest('[role=dialog]') !== null,
  };
}

const focused = () => page.evaluate(describeFocus);

// Menus move focus a frame after a key: wait until focus settles on the expected element (its
// label), then compare; a wait that runs out shows what has focus instead.
async function expectFocus({ role, label }) {
  const matches = (now) => now.role === role && now.label === label;
  const deadline = Date.now() + 2_000;
  let now = await focused();
  while (!matches(now) && Date.now() < deadline) {
    await page.waitForTimeout(20);
    now = await focused();
  }
  assert.ok(matches(now), `focus is on ${JSON.stringify(now)}, not on ${label}`);
  return now;
}

before(async () => {
  if (skip) return;
  rig = await startPageRig({ name: 'menus-e2e', key: KEY, account: 'Menus Account' });
  page = await (await rig.browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  await typeSignInKey(page, rig.baseUrl, KEY);
  await page.getByRole('button', { name: 'Connect' }).click();
  await page.getByRole('heading', { name: 'AI Integrations' }).waitFor({ timeout: 15_000 });
});

after(async () => {
  await rig?.close();
});

const openMenuItems = () =>
  page.locator('[data-radix-menu-content] [role=menuitem]').allTextContents();

const menu = () => page.locator('[data-radix-menu-content]');

test(
  'the card menu opens on Enter at its first item, skips the disabled one, closes on Escape',
  { skip },
  async () => {
    await page.getByRole('button', { name: 'More options' }).first().focus();
    await page.keyboard.press('Enter');
    await menu().waitFor();
    assert.deepEqual(await openMenuItems(), ['Configure', 'View Logs', 'Details', 'Built-in']);
    await expectFocus({ role: 'menuitem', label: 'Configure' });
    await page.keyboard.press('ArrowDown');
    await expectFocus({ role: 'menuitem', label: 'View Logs' });
    // "Built-in" is disabled on the built-in card: the arrow stays on the last item it can take.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    await expectFocus({ role: 'menuitem', label: 'View Logs' });
    await page.keyboard.press('Escape');
    await menu().waitFor({ state: 'detached' });
    await expectFocus({ role: 'button', label: 'More options' });
  },
);

test('the category menu chooses with arrows and Enter and hands focus back', { skip }, async () => {
  const trigger = page.getByRole('button', { name: 'Filter by category' });
  await trigger.focus();
  await page.keyboard.press('ArrowDown');
  await menu().waitFor();
  const categories = await openMenuItems();
  await expectFocus({ role: 'menuitem', label: categories[0] });
  await page.keyboard.press('ArrowDown');
  await expectFocus({ role: 'menuitem', label: categories[1] });
  await page.keyboard.press('Enter');
  await menu().waitFor({ state: 'detached' });
  await expectFocus({ role: 'button', label: 'Filter by category' });
  assert.equal((await trigger.textContent()).trim(), categories[1]);

  await page.keyboard.press('Enter');
  await menu().waitFor();
  await page.keyboard.press('End');
  await page.keyboard.press('Home');
  await expectFocus({ role: 'menuitem', label: categories[0] });
  await page.keyboard.press('Enter');
  await menu().waitFor({ state: 'detached' });
  assert.equal((await trigger.textContent()).trim(), '');
});

test(
  'the catalog browser opens from the keyboard, keeps Tab inside, and Escape hands focus back',
  { skip },
  async () => {
    const tile = page.getByRole('button', { name: /Add new integration/ });
    const ADD_TILE_LABEL = (await tile.textContent()).trim();
    await tile.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Add New Integrations' });
    await dialog.waitFor();
    assert.equal((await focused()).inDialog, true);
    // Backwards from the first stop wraps to the dialog's last one, never to the page behind it;
    // forwards, focus stays inside however far it goes.
    for (const [key, presses] of [
      ['Shift+Tab', 3],
      ['Tab', 40],
    ]) {
      for (let i = 1; i <= presses; i += 1) {
        await page.keyboard.press(key);
        const now = await focused();
        assert.equal(now.inDialog, true, `${key} ${i} moved focus to ${JSON.stringify(now)}`);
      }
    }
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await expectFocus({ role: 'button', label: ADD_TILE_LABEL });
  },
);
