// The engine under the window: without a GPU the app's own process loads no GL driver (the web
// process draws and the window shows it), with acceleration it keeps GL for compositing; and the
// engine's settings are taken as given, without GLib criticals.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { promisify } from 'node:util';
import { describe, test } from 'node:test';

import { descendants, launchApp } from './harness.mjs';

const run = promisify(execFile);

// Mesa's GL drivers (the software one or a GPU's) and the LLVM they bring: about 25 MiB PSS in a
// process that loads them.
const GL_DRIVER = /\/(libLLVM[^/\s]*|\w+_dri\.so|libEGL_mesa\.so[^/\s]*|libGLX_mesa\.so[^/\s]*)$/gm;
const isDriDriver = (file) => file.endsWith('_dri.so');

async function glDriversOf(pid) {
  const maps = await readFile(`/proc/${pid}/maps`, 'utf8');
  return [...new Set((maps.match(GL_DRIVER) ?? []).map((file) => file.slice(1)))].sort();
}

async function webProcessOf(pid) {
  for (const child of await descendants(pid)) {
    const name = (await readFile(`/proc/${child}/comm`, 'utf8').catch(() => '')).trim();
    if (name === 'WebKitWebProces') return child; // comm keeps 15 characters
  }
  return undefined;
}

// The distinct colours on the X screen: what the window really shows, unlike the driver's
// screenshot, which the web process draws for it. An empty window leaves two.
async function coloursOnScreen(display) {
  const { stdout } = await run('import', [
    '-display',
    display,
    '-window',
    'root',
    '-format',
    '%k',
    'info:-',
  ]);
  return Number(stdout);
}

const SIGN_IN_SHOWN =
  "return document.querySelector('input[type=password]') && document.fonts.status === 'loaded'";

for (const { acceleration, glInShell } of [
  { acceleration: 'off', glInShell: false },
  { acceleration: 'on', glInShell: true },
]) {
  describe(`the engine with acceleration ${acceleration}`, () => {
    test(`the app's own process ${glInShell ? 'keeps' : 'loads no'} GL, and the window shows the page`, async () => {
      const app = await launchApp({ env: { ORBITDESK_WEBVIEW_ACCELERATION: acceleration } });
      try {
        await app.waitFor(SIGN_IN_SHOWN, { timeout: 30000 });
        await app.screenshot(); // waits until the page has painted
        const drivers = await glDriversOf(app.pid);
        if (glInShell) {
          assert.ok(drivers.some(isDriDriver), `GL drivers in the app: ${drivers}`);
        } else {
          assert.deepEqual(drivers, []);
        }
        // The web process still renders (it needs a GL display of its own either way).
        const web = await webProcessOf(app.pid);
        assert.ok(web, 'a web process runs');
        assert.ok((await glDriversOf(web)).some(isDriDriver));
        // Text, the gradient button and rounded corners: hundreds of colours, not an empty window.
        const colours = await coloursOnScreen(app.display);
        assert.ok(colours > 200, `${colours} colours on the screen`);
        assert.doesNotMatch(app.stdout(), /CRITICAL|Disabled hardware acceleration/);
      } finally {
        await app.close();
      }
    });
  });
}
