// The sign-in road end to end: the real app under Xvfb, with the reference agent that the shell
// launches from beside its own executable. A key the agent rejects, a typed key that it accepts,
// a key from a launch link, a rename of the edge, and the agent's end when the window closes.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { hostname } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  descendants,
  isListening,
  isRunning,
  launchApp,
  makeAppDirs,
  removeAppDirs,
} from './harness.mjs';
import {
  AGENT_PORT,
  clickText,
  ENTER,
  KEY_FIELD,
  MAIN_HEADING,
  replaceText,
  saveScreenshot,
  SUBMIT,
  waitForValue,
  writeKeysFile,
} from './pageSupport.mjs';

const ACCEPTED_KEY = 'odk-typed-5f2c9e71b4a8';
const REJECTED_KEY = 'odk-unknown-0a8d3b66e2';
const LINK_KEY = 'odk-link-93e1c07fa4d2';
const TYPED_ACCOUNT = 'Typed Account';
const LINK_ACCOUNT = 'Link Account';
// Not the hosted service's host: the agent never reaches it, and the info bar must show it.
const API_HOST = 'https://api.signin-test.invalid';
const SIGN_IN_HEADING = 'Connect your PC to OrbitDesk';

const EDGE_NAME = 'span[title="Click to rename"]';
const NAME_FIELD = 'input[aria-label="Zive name"]';

// What the user sees, read in one go so a failed wait can say what was on screen instead.
const PAGE_STATE = `
  const text = (selector) => document.querySelector(selector)?.textContent ?? null;
  const valueAfterLabel = (label) =>
    [...document.querySelectorAll('span')].find((s) => s.textContent === label)
      ?.nextElementSibling?.textContent ?? null;
  const button = document.querySelector(${JSON.stringify(SUBMIT)});
  return {
    signInHeading: text('h2'),
    mainHeading: text('h1'),
    keyField: document.querySelector(${JSON.stringify(KEY_FIELD)})?.value ?? null,
    button: button ? { text: button.textContent, disabled: button.disabled } : null,
    alert: text('[role=alert]'),
    api: valueAfterLabel('API:'),
    edgeName: text(${JSON.stringify(EDGE_NAME)}),
    nameField: document.querySelector(${JSON.stringify(NAME_FIELD)})?.value ?? null,
    status: document.querySelector('[data-testid=edge-status-dot]')?.title ?? null,
    edgeId: valueAfterLabel('ID:')?.trim() ?? null,
  };`;

const waitForState = (app, check, description, options) =>
  waitForValue(app, PAGE_STATE, check, description, options);

// Records every text and disabled state the submit button takes from now on, so a busy state
// that lasts only a moment is still seen.
const RECORD_BUTTON_STATES = `
  window.__buttonStates = [];
  const record = () => {
    const button = document.querySelector(${JSON.stringify(SUBMIT)});
    const keyField = document.querySelector(${JSON.stringify(KEY_FIELD)});
    if (!button) return;
    const state = button.textContent + (button.disabled ? ' (disabled)' : '') +
      ' key=' + (keyField?.value ?? '');
    if (window.__buttonStates.at(-1) !== state) window.__buttonStates.push(state);
  };
  record();
  new MutationObserver(record).observe(document.documentElement,
    { subtree: true, childList: true, characterData: true, attributes: true });`;

// The agent started by the app: its child named after the sidecar executable (comm is cut to 15).
async function agentPids(app) {
  const pids = [];
  for (const pid of await descendants(app.pid)) {
    try {
      if ((await readFile(`/proc/${pid}/comm`, 'utf8')).startsWith('orbitdesk-edge-')) {
        pids.push(pid);
      }
    } catch {
      // ended meanwhile
    }
  }
  return pids;
}

const agentConfigFile = (dirs) =>
  path.join(dirs.data, 'com.orbitdesk.edge', 'agent', 'edge_config.json');

async function readStoredSignIns(app) {
  return app.execute(`
    const entries = {};
    for (let i = 0; i < localStorage.length; i += 1) {
      const key = localStorage.key(i);
      entries[key] = localStorage.getItem(key);
    }
    return entries;`);
}

// Closes the app like a user and checks that the agent went with it.
async function closeAndCheckAgentStopped(app) {
  const agents = await agentPids(app);
  assert.equal(agents.length, 1, 'the app runs exactly one agent');
  assert.equal(await isListening(AGENT_PORT), true, 'the agent listens before the close');
  await app.close();
  assert.equal(await app.isRunning(), false, 'the app ended');
  assert.equal(await isRunning(agents[0]), false, 'the agent ended');
  assert.equal(await isListening(AGENT_PORT), false, `nothing listens on ${AGENT_PORT}`);
  assert.match(
    await app.readLog(),
    /\[INFO\]\[orbitdesk_edge_lib\] Window close requested, cleaning up WebSocket sidecar/,
  );
}

function assertNoWholeKey(text, keys, where) {
  for (const key of keys) {
    assert.equal(text.includes(key), false, `${where} holds the whole key ${key.slice(0, 8)}...`);
  }
}

before(async () => {
  // The shell would take a listener on the port for a running agent and the tests would talk
  // to it instead of the one the app starts.
  if (await isListening(AGENT_PORT)) {
    throw new Error(`something already listens on ${AGENT_PORT}; stop it before these tests`);
  }
});

describe('signing in with a typed key', () => {
  let dirs;
  let app;
  before(async () => {
    dirs = await makeAppDirs();
    const keysFile = await writeKeysFile(dirs, {
      [ACCEPTED_KEY]: TYPED_ACCOUNT,
    });
    app = await launchApp({
      dirs,
      env: { ORBITDESK_AGENT_KEYS_FILE: keysFile, ORBITDESK_HOST: API_HOST },
    });
  });
  after(async () => {
    if (app && (await app.isRunning())) await app.close();
    if (dirs) await removeAppDirs(dirs);
  });

  test('the app opens on the sign-in screen', async () => {
    const state = await waitForState(
      app,
      (s) => s.signInHeading === SIGN_IN_HEADING && s.button !== null,
      'the sign-in screen',
    );
    assert.equal(state.mainHeading, null);
    assert.deepEqual(state.button, { text: 'Connect', disabled: false });
    assert.equal(state.keyField, '');
    assert.equal(state.alert, null);
    await saveScreenshot(app, 'signin-screen.png');
  });

  test('a key the agent does not know, sent with Enter, shows its message and the screen stays', async () => {
    await app.type(KEY_FIELD, REJECTED_KEY + ENTER);
    // The first attempt also launches the agent, which may take a few seconds.
    const state = await waitForState(app, (s) => s.alert !== null, 'a sign-in error');
    assert.equal(state.alert, 'Invalid API key');
    assert.equal(state.signInHeading, SIGN_IN_HEADING);
    assert.equal(state.mainHeading, null);
    assert.deepEqual(state.button, { text: 'Connect', disabled: false });
    assert.deepEqual(await readStoredSignIns(app), {}, 'a refused key stores no sign-in');
    await saveScreenshot(app, 'signin-rejected.png');
  });

  test('an accepted key shows "Connecting..." and then the main screen with the agent\'s edge', async () => {
    await replaceText(app, KEY_FIELD, ACCEPTED_KEY);
    assert.equal((await app.execute(PAGE_STATE)).keyField, ACCEPTED_KEY);
    await app.execute(RECORD_BUTTON_STATES);
    await app.click(SUBMIT);

    const host = hostname();
    const state = await waitForState(
      app,
      (s) => s.mainHeading === MAIN_HEADING && s.edgeName === host,
      `the main screen naming the edge "${host}"`,
    );
    const buttonStates = await app.execute('return window.__buttonStates');
    assert.ok(
      buttonStates.includes(`Connecting... (disabled) key=${ACCEPTED_KEY}`),
      `the button went busy: ${JSON.stringify(buttonStates)}`,
    );
    assert.equal(state.signInHeading, null, 'the sign-in screen is gone');
    assert.equal(state.api, API_HOST);

    const stored = JSON.parse(await readFile(agentConfigFile(dirs), 'utf8'));
    assert.equal(stored.name, host);
    assert.equal(state.edgeId, `${stored.id.slice(0, 8)}...`);
    await waitForState(app, (s) => s.status === 'Status: ONLINE', 'the edge shown online');

    const signIns = await readStoredSignIns(app);
    assert.deepEqual(Object.keys(signIns), [`currentUser_${API_HOST}`]);
    const record = JSON.parse(signIns[`currentUser_${API_HOST}`]);
    assert.equal(record.name, TYPED_ACCOUNT, 'the account name comes from the agent');
    assert.equal(record.apiUrl, API_HOST);
    assertNoWholeKey(JSON.stringify(signIns), [ACCEPTED_KEY], "the page's storage");
    await saveScreenshot(app, 'main-screen.png');
  });

  test('a rename in the info bar reaches the agent, trimmed, and comes back', async () => {
    const host = hostname();
    await app.click(EDGE_NAME);
    const editing = await waitForState(app, (s) => s.nameField !== null, 'the name field');
    assert.equal(editing.nameField, host, 'editing starts from the shown name');
    await replaceText(app, NAME_FIELD, '  Renamed by desktop test  ' + ENTER);

    const state = await waitForState(
      app,
      (s) => s.edgeName === 'Renamed by desktop test',
      'the new name in the info bar',
    );
    assert.equal(state.nameField, null, 'the field closed');
    const stored = JSON.parse(await readFile(agentConfigFile(dirs), 'utf8'));
    assert.equal(stored.name, 'Renamed by desktop test');
    await saveScreenshot(app, 'main-screen-renamed.png');
  });

  test('after a sign-out the key signs in again and the renamed edge is still shown', async () => {
    // A click on its button opens the account menu.
    await app.click('button[aria-label="Account menu"]');
    await waitForValue(
      app,
      "return [...document.querySelectorAll('[role=menuitem]')].map((e) => e.textContent.trim())",
      (items) => items.includes('Logout'),
      'the Logout item',
    );
    await clickText(app, 'button[role=menuitem]', 'Logout');
    const signedOut = await waitForState(
      app,
      (s) => s.signInHeading === SIGN_IN_HEADING,
      'the sign-in screen after the sign-out',
    );
    assert.equal(signedOut.mainHeading, null);
    assert.equal(signedOut.keyField, '');
    assert.deepEqual(await readStoredSignIns(app), {}, 'the sign-out removed the stored sign-in');

    await app.type(KEY_FIELD, ACCEPTED_KEY);
    await app.click(SUBMIT);
    await waitForState(
      app,
      (s) => s.mainHeading === MAIN_HEADING && s.edgeName === 'Renamed by desktop test',
      'the main screen again with the renamed edge',
    );
    assert.deepEqual(Object.keys(await readStoredSignIns(app)), [`currentUser_${API_HOST}`]);
  });

  test('closing the window stops the agent: nothing listens on 9528 afterwards', async () => {
    await closeAndCheckAgentStopped(app);
    const logs = (await app.readLog()) + app.stdout();
    assert.match(logs, /listening on 127\.0\.0\.1:9528/, "the agent's output reached the app");
    assertNoWholeKey(logs, [ACCEPTED_KEY, REJECTED_KEY], 'the logs');
  });
});

describe('signing in from a launch link', () => {
  test('orbitdeskedge://auth/apikey/KEY signs in without a click, then the close stops the agent', async () => {
    const dirs = await makeAppDirs();
    let app;
    try {
      const keysFile = await writeKeysFile(dirs, { [LINK_KEY]: LINK_ACCOUNT });
      app = await launchApp({
        dirs,
        args: [`orbitdeskedge://auth/apikey/${LINK_KEY}`],
        env: { ORBITDESK_AGENT_KEYS_FILE: keysFile, ORBITDESK_HOST: API_HOST },
      });
      // The automatic start waits 500 ms after the screen mounts: time enough to start recording.
      await app.execute(RECORD_BUTTON_STATES);
      const state = await waitForState(
        app,
        (s) => s.mainHeading === MAIN_HEADING && s.edgeName === hostname(),
        'the main screen after the automatic sign-in',
      );
      assert.equal(state.api, API_HOST);
      const buttonStates = await app.execute('return window.__buttonStates');
      assert.ok(
        buttonStates.includes(`Connect key=${LINK_KEY}`),
        `the key field held the link's key: ${JSON.stringify(buttonStates)}`,
      );
      assert.ok(
        buttonStates.includes(`Connecting... (disabled) key=${LINK_KEY}`),
        `the sign-in started by itself: ${JSON.stringify(buttonStates)}`,
      );
      const signIns = await readStoredSignIns(app);
      assert.equal(JSON.parse(signIns[`currentUser_${API_HOST}`]).name, LINK_ACCOUNT);

      await closeAndCheckAgentStopped(app);
      const logs = (await app.readLog()) + app.stdout();
      assert.ok(logs.includes(`${LINK_KEY.slice(0, 8)}...`), 'the log names the key masked');
      assertNoWholeKey(logs, [LINK_KEY], 'the logs');
    } finally {
      if (app && (await app.isRunning())) await app.closeAbruptly();
      await removeAppDirs(dirs);
    }
  });
});
