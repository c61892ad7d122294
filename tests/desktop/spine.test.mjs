// The shell's spine seen from the page: the packaged interface under the app's origin, the
// command bridge, its origin check and the page's permissions, and a clean close.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  buildDir,
  launchApp,
  makeAppDirs,
  removeAppDirs,
  repoRoot,
  startXvfb,
} from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('shell spine', () => {
  let app;
  before(async () => {
    app = await launchApp({
      env: {
        ORBITDESK_SPINE_SET: 'spine-value',
        ORBITDESK_SPINE_EMPTY: '',
        ORBITDESK_SPINE_UNSET: undefined,
      },
    });
  });
  after(async () => {
    await app?.close();
  });

  test('the page loads from the packaged interface and its module script runs', async () => {
    assert.match(await app.url(), /^orbitdesk:\/\/localhost\/index\.html$/);
    assert.equal(await app.title(), 'OrbitDesk Zive');
    const rendered = await app.waitFor("return document.querySelector('#root').textContent");
    assert.ok(rendered.length > 0, 'the main module rendered into #root');
    const html = await app.execute('return document.documentElement.outerHTML');
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<link rel="icon" type="image\/png" href="\/favicon.png">/);
    assert.match(html, /<script type="module" crossorigin="" src="\/assets\/[^"]+\.js"><\/script>/);
  });

  test('modules under /assets/ load by relative path; a missing chunk fails', async () => {
    const chunks = (await readdir(path.join(repoRoot, 'ui/dist/assets'))).filter((name) =>
      name.endsWith('.js'),
    );
    assert.ok(chunks.length > 0);
    for (const chunk of chunks) {
      const outcome = await app.executeAsync(
        `const [relative, done] = arguments;
         import(relative).then(() => done('loaded'), (e) => done(String(e)));`,
        [`./assets/${chunk}`],
      );
      assert.equal(outcome, 'loaded', chunk);
    }
    const missing = await app.executeAsync(
      `const done = arguments[0];
       import('./assets/no-such-chunk.js').then(() => done('loaded'), (e) => done('failed: ' + e));`,
    );
    assert.match(
      missing,
      /^failed/,
      'the index page answered for a script must not run as a module',
    );
  });

  test('"/" and a missing logo answer the index page; files carry their content types', async () => {
    const index = await app.fetchText('/index.html');
    assert.equal(index.status, 200);
    assert.match(index.type, /^text\/html/);
    assert.match(index.text, /<div id="root"><\/div>/);
    for (const pathname of ['/', '/logos/no-such-logo.png']) {
      const answer = await app.fetchText(pathname);
      assert.equal(answer.text, index.text, pathname);
      assert.match(answer.type, /^text\/html/, pathname);
    }
    await app.waitForLog(/\[DEBUG\]\[orbitdesk_edge_lib\] .*\/logos\/no-such-logo\.png/);
    const favicon = await app.fetchText('/favicon.png');
    assert.equal(favicon.type, 'image/png');
    const script = await app.execute(
      "return document.querySelector('script[type=module]').getAttribute('src')",
    );
    assert.match((await app.fetchText(script)).type, /^text\/javascript/);
  });

  test('get_websocket_port answers 9528', async () => {
    assert.deepEqual(await app.invoke('get_websocket_port'), {
      ok: true,
      value: 9528,
    });
  });

  test('get_env_var answers set, empty and unset variables and logs each', async () => {
    assert.deepEqual(await app.invoke('get_env_var', { name: 'ORBITDESK_SPINE_SET' }), {
      ok: true,
      value: 'spine-value',
    });
    assert.deepEqual(
      await app.invoke('get_env_var', {
        name: 'ORBITDESK_SPINE_EMPTY',
        extra: 1,
      }),
      {
        ok: true,
        value: '',
      },
    );
    assert.deepEqual(await app.invoke('get_env_var', { name: 'ORBITDESK_SPINE_UNSET' }), {
      ok: true,
      value: null,
    });
    const log = await app.waitForLog(/Environment variable ORBITDESK_SPINE_UNSET not found/);
    for (const line of [
      'Getting environment variable: ORBITDESK_SPINE_SET',
      'Environment variable ORBITDESK_SPINE_SET = spine-value',
      'Environment variable ORBITDESK_SPINE_EMPTY = \n',
    ]) {
      assert.ok(log.includes(`[INFO][orbitdesk_edge_lib] ${line}`), line);
    }
  });

  test('get_env_var without a name is rejected and logs nothing', async () => {
    const before = await app.readLog();
    const answer = await app.invoke('get_env_var', {});
    assert.equal(answer.ok, false);
    assert.match(answer.error, /name/);
    assert.equal(await app.readLog(), before);
  });

  test('a command differing only in case does not exist', async () => {
    const answer = await app.invoke('Get_Websocket_Port');
    assert.equal(answer.ok, false);
    assert.match(answer.error, /not found/);
  });

  test('answers keep the key order the shell wrote them in', async () => {
    const keys = await app.executeAsync(
      `const done = arguments[0];
       window.__ORBITDESK__.invoke('get_saved_window_size').then((v) => done(Object.keys(v)), (e) => done(e));`,
    );
    assert.deepEqual(keys, ['width', 'height', 'x', 'y']);
  });

  test('on first start the window takes the default saved geometry in physical pixels', async () => {
    const builtin = (name) =>
      app.executeAsync(
        `const [name, done] = arguments;
         window.webkit.messageHandlers.orbitdesk
           .postMessage(JSON.stringify({ kind: 'builtin', name }))
           .then((answer) => done(JSON.parse(answer)));`,
        [name],
      );
    let size;
    for (let i = 0; i < 40; i += 1) {
      size = (await builtin('window.inner_size')).value;
      if (size.width === 1000) break;
      await sleep(50);
    }
    assert.deepEqual(size, { width: 1000, height: 800 });
  });

  test('get_cli_args holds the executable path first', async () => {
    const answer = await app.invoke('get_cli_args');
    assert.equal(answer.ok, true);
    assert.equal(answer.value[0], app.binary);
    assert.ok(answer.value.includes('--automation'));
  });

  test('the bridge carries OS facts, answers granted built-ins and cannot be replaced', async () => {
    const facts = await app.executeAsync(
      `const done = arguments[0];
       const b = window.__ORBITDESK__;
       try { window.__ORBITDESK__ = { invoke: () => 'forged' }; } catch (e) {}
       Promise.all([b.app.getVersion(), b.app.getName(), b.window.title()]).then(
         ([version, name, title]) => done({ os: b.os, version, name, title,
                                             same: window.__ORBITDESK__ === b, frozen: Object.isFrozen(b) }),
         (e) => done({ error: String(e) }));`,
    );
    assert.equal(facts.os.platform, 'linux');
    assert.ok(facts.os.arch.length > 0 && facts.os.version.length > 0);
    assert.equal(facts.version, '0.11.125');
    assert.equal(facts.name, 'orbitdesk-edge');
    assert.equal(facts.title, 'OrbitDesk Zive');
    assert.equal(facts.same, true);
    assert.equal(facts.frozen, true);
  });

  test('the page cannot set the window title', async () => {
    const outcome = await app.executeAsync(
      `const done = arguments[0];
       window.__ORBITDESK__.window.setTitle('Hijacked').then(
         () => done({ ok: true }), (e) => done({ ok: false, error: e }));`,
    );
    assert.equal(outcome.ok, false);
    assert.match(outcome.error, /window\.set_title not allowed/);
    const title = await app.executeAsync(
      'const done = arguments[0]; window.__ORBITDESK__.window.title().then(done);',
    );
    assert.equal(title, 'OrbitDesk Zive');
  });

  test('a page of another origin can neither load nor invoke anything', async () => {
    let requests = 0;
    const foreign = createServer((request, response) => {
      requests += 1;
      response.setHeader('content-type', 'text/html');
      response.end(`<script>
        window.webkit.messageHandlers.orbitdesk.postMessage(JSON.stringify(
          { kind: 'command', name: 'get_env_var', args: { name: 'FOREIGN_MARKER' } }));
        </script>`);
    });
    await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
    const url = `http://127.0.0.1:${foreign.address().port}/`;
    try {
      await app.execute(
        `const frame = document.createElement('iframe');
         frame.src = arguments[0];
         document.body.appendChild(frame);
         const blank = document.createElement('iframe');
         blank.src = 'data:text/html,<script>webkit.messageHandlers.orbitdesk.postMessage("{}")</script>';
         document.body.appendChild(blank);
         window.open(arguments[0]);`,
        [url],
      );
      await app.execute('setTimeout(() => { location.href = arguments[0]; }, 0);', [url]);
      await sleep(1500);
      assert.equal(requests, 0, 'no foreign page was ever requested');
      assert.match(await app.url(), /^orbitdesk:\/\/localhost\//);
      assert.doesNotMatch(await app.readLog(), /FOREIGN_MARKER/);
      assert.match(
        await app.readLog(),
        /\[WARN\]\[orbitdesk_edge_lib\] Refused navigation to http:\/\/127\.0\.0\.1/,
      );
      assert.deepEqual(await app.invoke('get_websocket_port'), {
        ok: true,
        value: 9528,
      });
    } finally {
      foreign.close();
    }
  });
});

describe('shell lifecycle', () => {
  test('closing the window logs the clean-up line and ends the app', async () => {
    const dirs = await makeAppDirs();
    try {
      const app = await launchApp({ dirs });
      await app.waitForLog(/\[INFO\]\[orbitdesk_edge_lib\] Logging initialised/);
      await app.close();
      assert.equal(await app.isRunning(), false);
      const lines = (await app.readLog()).trim().split('\n');
      assert.match(
        lines[0],
        /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[orbitdesk_edge_lib\] Logging initialised$/,
      );
      assert.ok(
        lines.some((line) =>
          line.endsWith(
            '[INFO][orbitdesk_edge_lib] Window close requested, cleaning up WebSocket sidecar',
          ),
        ),
      );
    } finally {
      await removeAppDirs(dirs);
    }
  });

  test('a log folder that cannot be created stops start-up with a fatal error', async () => {
    const dirs = await makeAppDirs();
    const xvfb = await startXvfb();
    try {
      const blocker = path.join(dirs.root, 'blocker');
      await writeFile(blocker, 'a file where the data folder should be');
      const child = spawn(path.join(buildDir, 'orbitdesk-edge'), [], {
        env: { ...process.env, DISPLAY: xvfb.display, HOME: dirs.root, XDG_DATA_HOME: blocker },
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      let stderr = '';
      child.stderr.on('data', (chunk) => (stderr += chunk));
      const code = await new Promise((resolve) => child.on('exit', resolve));
      assert.equal(code, 101);
      assert.match(stderr, /^Failed to setup app: cannot create the log directory /m);
    } finally {
      await xvfb.stop();
      await removeAppDirs(dirs);
    }
  });

  test('an oversized log is started afresh, one of exactly the limit is appended to', async () => {
    const dirs = await makeAppDirs();
    try {
      const logDir = path.join(dirs.data, 'com.orbitdesk.edge', 'logs');
      await mkdir(logDir, { recursive: true });
      const logFile = path.join(logDir, 'orbitdesk-edge.log');
      for (const [size, kept] of [
        [40001, false],
        [40000, true],
      ]) {
        await writeFile(logFile, 'x'.repeat(size));
        const app = await launchApp({ dirs });
        await app.waitForLog(/Logging initialised/);
        await app.close();
        const text = await readFile(logFile, 'utf8');
        assert.equal(text.startsWith('x'.repeat(40000)), kept, `size ${size}`);
        assert.match(text, /\[INFO\]\[orbitdesk_edge_lib\] Logging initialised\n/);
      }
    } finally {
      await removeAppDirs(dirs);
    }
  });
});
