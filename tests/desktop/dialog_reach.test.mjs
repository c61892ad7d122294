// Every dialog keeps its title bar and its actions whole and in view, at the window's default
// size and at the smallest size the interface is laid out for, and its buttons take a click
// through the pointer where they are drawn (no script scrolls them into view first).
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { appIdentifier, makeAppDirs, pollUntil, removeAppDirs } from './harness.mjs';
import {
  clickText,
  DEFAULT_SIZE,
  launchWithKeys,
  resizeWindow,
  saveScreenshot,
  signIn,
  SMALLEST_SIZE,
  waitForValue,
  writeKeysFile,
} from './pageSupport.mjs';

const KEY = 'odk-dialog-reach-5d2e9a71c4b8';
const ADD_TILE =
  'Add new integrationBrowse and install MCP servers from the registry to extend your AI capabilities';

// Where an element lies against the open dialog's box and the window: whole inside both?
const PLACEMENT = `
  const [selector] = arguments;
  const element = document.querySelector(selector);
  const dialog = element?.closest('[role=dialog]');
  if (!element || !dialog) return null;
  const r = element.getBoundingClientRect();
  const d = dialog.getBoundingClientRect();
  const inside = (outer) =>
    r.top >= outer.top - 0.5 && r.bottom <= outer.bottom + 0.5 &&
    r.left >= outer.left - 0.5 && r.right <= outer.right + 0.5;
  return {
    inDialog: inside(d),
    inWindow: inside({ top: 0, left: 0, bottom: innerHeight, right: innerWidth }),
    height: r.height,
  };`;

async function assertWhollyShown(app, selector, what) {
  const placement = await waitForValue(
    app,
    `return (function () { ${PLACEMENT} }).apply(null, ${JSON.stringify([selector])})`,
    (p) => p !== null,
    what,
  );
  assert.deepEqual(
    { inDialog: placement.inDialog, inWindow: placement.inWindow },
    { inDialog: true, inWindow: true },
    `${what} is whole and in view (${JSON.stringify(placement)})`,
  );
  assert.ok(placement.height > 20, `${what} is drawn at full height`);
}

const dialogTitle = "return document.querySelector('[role=dialog] h2')?.textContent ?? null";
const waitForDialog = (app, title) =>
  waitForValue(app, dialogTitle, (t) => t === title, `the dialog "${title}"`);
const waitForNoDialog = (app) =>
  waitForValue(app, dialogTitle, (t) => t === null, 'the dialog to close');

const installedIn = async (dirs, serverId) =>
  pollUntil(async () => {
    const file = path.join(dirs.data, appIdentifier, 'agent', 'edge_config.json');
    const record = JSON.parse(await readFile(file, 'utf8'));
    return record.installedMCPs?.[serverId] ?? null;
  }, `${serverId} in edge_config.json`);

describe('dialogs at the default and the smallest window size', () => {
  let dirs;
  let app;

  before(async () => {
    dirs = await makeAppDirs();
    const keysFile = await writeKeysFile(dirs, { [KEY]: 'Reach Account' });
    app = await launchWithKeys(dirs, keysFile);
    await signIn(app, KEY);
  });

  after(async () => {
    if (app && (await app.isRunning())) await app.close();
    if (dirs) await removeAppDirs(dirs);
  });

  // MongoDB's dialog carries setup instructions: the longest body of the catalog.
  for (const [size, name, serverId] of [
    [DEFAULT_SIZE, 'Google Drive', 'google-drive'],
    [SMALLEST_SIZE, 'MongoDB', 'mongodb'],
  ]) {
    test(`at ${size.width}x${size.height} "Install Server" of ${name} is in view and takes a click`, async () => {
      await resizeWindow(app, size);
      await clickText(app, 'button', ADD_TILE);
      await waitForDialog(app, 'Add New Integrations');
      await assertWhollyShown(app, '[role=dialog] button[class*=close]', "the browser's Close");
      await app.type('input[placeholder="Search available integrations..."]', name);
      await clickText(app, `[role=dialog] li[data-registry-id="${serverId}"] button`, 'Install');
      await waitForDialog(app, `Install - ${serverId}`);

      const install = '[role=dialog] button[class*=primary]';
      await assertWhollyShown(app, install, '"Install Server"');
      await assertWhollyShown(app, '[role=dialog] button[class*=close]', "the dialog's Close");
      await saveScreenshot(app, `dialog-reach-install-${size.width}x${size.height}.png`);
      await app.click(install);
      await waitForNoDialog(app);
      assert.equal((await installedIn(dirs, serverId)).status, 'INSTALLING');
    });
  }

  test('at the smallest size the log viewer and the connect dialog keep Close in reach', async () => {
    await resizeWindow(app, SMALLEST_SIZE);
    await app.click('article[data-server-id="google-drive"] button[aria-label="View Logs"]');
    await waitForValue(app, dialogTitle, (t) => t?.startsWith('All Logs - '), 'the log viewer');
    await assertWhollyShown(app, '[role=dialog] button[aria-label="Close"]', "the viewer's Close");
    await app.click('[role=dialog] button[aria-label="Close"]');
    await waitForNoDialog(app);

    await app.click('button[aria-label="Account menu"]');
    await clickText(app, '[role=menu] button', 'Connect an AI client');
    await waitForDialog(app, 'Connect an AI client');
    await assertWhollyShown(app, '[role=dialog] button[aria-label="Close"]', "the dialog's Close");
    await saveScreenshot(app, 'dialog-reach-connect-640x480.png');
    await app.click('[role=dialog] button[aria-label="Close"]');
    await waitForNoDialog(app);
  });
});
