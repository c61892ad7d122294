// What the desktop tests of the interface share: signing in through the real sign-in screen,
// typing into fields, clicking elements found by their text, and keeping screenshots.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';

import { launchApp, repoRoot } from './harness.mjs';

export const screenshotDir = path.join(repoRoot, 'test-results', 'desktop');
export const AGENT_PORT = 9528;
export const MCP_ENDPOINT = `http://127.0.0.1:${AGENT_PORT}/mcp`;
export const DEFAULT_SIZE = { width: 1000, height: 800 };
// The window sets no minimum size; this is the smallest the interface is laid out for.
export const SMALLEST_SIZE = { width: 640, height: 480 };
export const KEY_FIELD = '#apiKey';
export const SUBMIT = 'form button[type=submit]';
export const MAIN_HEADING = 'AI Integrations';
// The MCP reference server, run with node from the interface's packages.
export const EVERYTHING = path.join(
  repoRoot,
  'ui/node_modules/@modelcontextprotocol/server-everything/dist/index.js',
);

// Sends one request from the app's own page on a second link (the app's origin and launch
// token), signed in with the given key: the way the interface changes the configuration.
// Answers the agent's reply; the link stays open as window.__pageLink and keeps every
// "edge:config_update" it is pushed in window.__pushes.
export const SEND_FROM_PAGE = `
  const [key, method, params, done] = arguments;
  (async () => {
    const token = await window.__ORBITDESK__.agent.token();
    const socket = new WebSocket('ws://localhost:${AGENT_PORT}', ['orbitdesk', 'orbitdesk-token.' + token]);
    window.__pushes = [];
    socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.method === '_event' && message.params.type === 'edge:config_update') {
        window.__pushes.push(message.params.payload);
      }
      if (message.id === 'page-request') done(message);
    };
    socket.onerror = () => done({ error: 'the link failed' });
    socket.onopen = () => {
      socket.send(JSON.stringify({ jsonrpc: '2.0', id: 'page-login', method: 'login', params: { apiKey: key } }));
      socket.send(JSON.stringify({ jsonrpc: '2.0', id: 'page-request', method, params }));
    };
    window.__pageLink = socket;
  })().catch((error) => done({ error: String(error) }));`;
export const BACKSPACE = '\uE003';
export const ENTER = '\uE007';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function saveScreenshot(app, name) {
  await mkdir(screenshotDir, { recursive: true });
  const png = await app.screenshot();
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  await writeFile(path.join(screenshotDir, name), png);
}

// Replaces a field's text the way a user would: erase it key by key, then type.
export async function replaceText(app, selector, text) {
  const current = await app.execute('return document.querySelector(arguments[0]).value', [
    selector,
  ]);
  await app.type(selector, BACKSPACE.repeat(current.length) + text);
}

// A keys file for the reference agent: only these keys sign in.
export async function writeKeysFile(dirs, keys) {
  const file = path.join(dirs.root, 'agent-keys.json');
  await writeFile(file, JSON.stringify(keys));
  return file;
}

// Polls a page script until `check` accepts its value; a time-out says what was last seen.
export async function waitForValue(app, script, check, description, { timeout = 15000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await app.execute(script);
    if (check(value)) return value;
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${description}; last seen: ${JSON.stringify(value)}`);
    }
    await sleep(50);
  }
}

// Resizes the window and waits until the page is laid out at that size.
export async function resizeWindow(app, size) {
  await app.setWindowRect(size);
  await waitForValue(
    app,
    'return [innerWidth, innerHeight]',
    ([w, h]) => w === size.width && h === size.height,
    `a ${size.width}x${size.height} window`,
  );
}

// Signs in with a key typed into the sign-in screen and waits for the main screen.
export async function signIn(app, key) {
  await waitForValue(
    app,
    `return !!document.querySelector(${JSON.stringify(KEY_FIELD)})`,
    Boolean,
    'the sign-in screen',
  );
  await app.type(KEY_FIELD, key + ENTER);
  await waitForValue(
    app,
    "return document.querySelector('h1')?.textContent ?? null",
    (heading) => heading === MAIN_HEADING,
    'the main screen',
  );
}

const SHOW_TIMEOUT_MS = 5_000;

// Clicks, with real input events, the first element matching `selector` whose text is `text`,
// once it shows (the grid draws its cards a few frames after the screen). The server grid draws
// its cells per row, so a cell moves to a new element when the column count changes; a mark lost
// that way is set again on the element that replaced it.
export async function clickText(app, selector, text) {
  const mark = () =>
    app.execute(
      `const [selector, text] = arguments;
       document.querySelectorAll('[data-click-target]').forEach((e) => e.removeAttribute('data-click-target'));
       const found = [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
       if (!found) return false;
       found.setAttribute('data-click-target', '');
       // The driver scrolls the page but not a scrolling box inside it, such as a dialog body.
       found.scrollIntoView({ block: 'center' });
       return true;`,
      [selector, text],
    );
  for (let attempt = 1; ; attempt += 1) {
    const deadline = Date.now() + SHOW_TIMEOUT_MS;
    let marked = await mark();
    while (!marked && Date.now() < deadline) {
      await sleep(100);
      marked = await mark();
    }
    assert.ok(marked, `no ${selector} reads "${text}"`);
    try {
      await app.click('[data-click-target]');
      return;
    } catch (error) {
      if (attempt === 3 || !/no such element|stale element/.test(error.message)) throw error;
      await sleep(200);
    }
  }
}

// The app with the agent taking `keysFile`, drawn without compositing: under Xvfb the compositor
// runs on software GL, where each frame of the dialogs' blurred overlay takes seconds, while the
// non-composited path draws the same page at once.
export function launchWithKeys(dirs, keysFile, options = {}) {
  return launchApp({
    dirs,
    ...options,
    env: { ORBITDESK_AGENT_KEYS_FILE: keysFile, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
  });
}
