// Desktop test harness: runs the real orbitdesk-edge under Xvfb and drives it through
// WebKitWebDriver with plain W3C WebDriver requests. Every app gets its own temporary HOME,
// XDG_CONFIG_HOME and XDG_DATA_HOME, so tests never touch the user's files.
//
//   import { launchApp } from './harness.mjs';
//   const app = await launchApp({ env: { ORBITDESK_HOST: 'h' }, args: [] });
//   await app.invoke('get_websocket_port');        // -> { ok: true, value: 9528 }
//   await app.execute('return document.title');    // synchronous script, returns its value
//   await app.executeAsync('arguments[0](1)');     // the last argument is the completion callback
//   await app.readLog(); await app.waitForLog(/pattern/);
//   await app.close();                             // closes the window like a user; app exits
//
// launchApp options: args (extra app arguments; "--automation" is always passed), env (extra
// environment variables for the app, HOME and the XDG folders included; undefined removes one),
// cwd (the app's working directory; default: this process's), dirs (folders from makeAppDirs(), kept
// after close so a test can read them or start the app again; the test removes them with
// removeAppDirs; without dirs the app gets its own, removed on close),
// appPath (default: $ORBITDESK_BUILD_DIR/orbitdesk-edge, ORBITDESK_BUILD_DIR defaulting to build/),
// keyring (default false: the app gets this process's D-Bus session, usually none; true starts a
// private session bus with an unlocked keyring for the app, ended on close, and app.keyringEnv
// holds its DBUS_SESSION_BUS_ADDRESS for tools such as secret-tool).
// The app object also has: stdout() (the app's standard output so far), logFile, configDir, dataDir,
// display (its X display), pid, isRunning(), title(), url(), waitFor(script, {timeout}), fetchText(path), closeAbruptly(),
// find(selector), click(selector), type(selector, text), screenshot() (PNG bytes), windowRect(),
// setWindowRect({ x, y, width, height }) and builtin(name, args).
// Also exported: makeAppDirs, removeAppDirs, startXvfb, freePort, descendants, isRunning, isListening,
// parentOf, pollUntil, repoRoot, buildDir.
//
// Closing the app runs the sidecar stop, which kills whatever listens on port 9528: run desktop
// tests under `flock /tmp/orbitdesk-9528.lock` while other suites that bind the port may run.

import { spawn } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = path.resolve(repoRoot, process.env.ORBITDESK_BUILD_DIR ?? 'build');
export const appIdentifier = 'com.orbitdesk.edge';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts a private X server; resolves with its display name and a stop function.
export async function startXvfb() {
  const xvfb = spawn(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
    {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    },
  );
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not report a display')), 10000);
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { display, stop: () => stopProcess(xvfb) };
}

async function stopProcess(child, timeout = 5000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  if (await Promise.race([exited.then(() => true), sleep(timeout).then(() => false)])) return;
  child.kill('SIGKILL');
  await exited;
}

class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }

  async request(method, route, body) {
    const response = await fetch(this.base + route, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const payload = await response.json();
    if (!response.ok) {
      const { error, message } = payload.value ?? {};
      throw new Error(`WebDriver ${method} ${route}: ${error}: ${message}`);
    }
    return payload.value;
  }

  async waitUntilReady(timeout = 10000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      try {
        const status = await this.request('GET', '/status');
        if (status.ready !== false) return;
      } catch (error) {
        if (Date.now() > deadline) throw error;
      }
      await sleep(50);
    }
  }
}

// The process ids of the descendants of `pid` (read from /proc).
export async function descendants(pid) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(fields[1]));
    } catch {
      // the process ended meanwhile
    }
  }
  const found = [];
  const queue = [pid];
  while (queue.length) {
    const parent = queue.shift();
    for (const [child, ppid] of parents) {
      if (ppid === parent) {
        found.push(child);
        queue.push(child);
      }
    }
  }
  return found;
}

async function processName(pid) {
  try {
    return (await readFile(`/proc/${pid}/comm`, 'utf8')).trim();
  } catch {
    return '';
  }
}

// Calls `probe` every 50 ms until it answers something truthy, and answers that; after `timeout`
// ms fails naming `what` (a text, or a function giving one, e.g. with the last value seen).
export async function pollUntil(probe, what, { timeout = 10000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline)
      throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    await sleep(50);
  }
}

// Whether something accepts TCP connections on 127.0.0.1:port.
export function isListening(port) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', (error) =>
      error.code === 'ECONNREFUSED' ? resolve(false) : reject(error),
    );
  });
}

// The parent's pid of a process, or 0 once it has ended.
export async function parentOf(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return 0;
  }
}

// Whether the process still runs (a zombie has ended).
export async function isRunning(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// Temporary HOME, XDG_CONFIG_HOME and XDG_DATA_HOME folders for one or more app runs.
export async function makeAppDirs() {
  const root = await mkdtemp(path.join(tmpdir(), 'orbitdesk-desktop-'));
  return {
    root,
    home: path.join(root, 'home'),
    config: path.join(root, 'config'),
    data: path.join(root, 'data'),
  };
}

export async function removeAppDirs(dirs) {
  await rm(dirs.root, { recursive: true, force: true });
}

// A private D-Bus session with an unlocked keyring for `home` (tests/support/keyring-session).
async function startKeyringSession(home) {
  const script = path.join(repoRoot, 'tests', 'support', 'keyring-session');
  const started = spawn(script, ['start', home], { stdio: ['ignore', 'pipe', 'ignore'] });
  let text = '';
  started.stdout.on('data', (chunk) => (text += chunk));
  const code = await new Promise((resolve) => started.on('exit', resolve));
  const address = /^DBUS_SESSION_BUS_ADDRESS=(.+)$/m.exec(text)?.[1];
  const pid = Number(/^DBUS_PID=(\d+)$/m.exec(text)?.[1]);
  if (code !== 0 || !address || !pid) throw new Error(`no keyring session: ${text}`);
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    stop: () => {
      try {
        process.kill(pid); // the keyring daemon leaves with its bus
      } catch {
        // already gone
      }
    },
  };
}

export async function launchApp({ args = [], env = {}, dirs, appPath, cwd, keyring = false } = {}) {
  const binary = appPath ?? path.join(buildDir, 'orbitdesk-edge');
  const ownDirs = !dirs;
  const folders = dirs ?? (await makeAppDirs());
  const keyringSession = keyring ? await startKeyringSession(folders.home) : null;
  const xvfb = await startXvfb();
  const port = await freePort();
  let output = '';
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: {
      ...process.env,
      HOME: folders.home,
      XDG_CONFIG_HOME: folders.config,
      XDG_DATA_HOME: folders.data,
      ...keyringSession?.env,
      ...env,
      DISPLAY: xvfb.display,
    },
    cwd,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  driverProcess.stdout.on('data', (chunk) => (output += chunk));
  driverProcess.stderr.on('data', (chunk) => (output += chunk));

  const driver = new WebDriver(port);
  let sessionId;
  const cleanup = async () => {
    await stopProcess(driverProcess);
    await xvfb.stop();
    keyringSession?.stop();
    if (ownDirs) await removeAppDirs(folders);
  };
  try {
    await driver.waitUntilReady();
    const session = await driver.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': {
            binary,
            args: ['--automation', ...args],
          },
        },
      },
    });
    sessionId = session.sessionId;
  } catch (error) {
    await cleanup();
    throw new Error(`${error.message}\n--- app output ---\n${output}`);
  }

  const route = (suffix) => `/session/${sessionId}${suffix}`;
  const logFile = path.join(folders.data, appIdentifier, 'logs', 'orbitdesk-edge.log');
  let appPid;
  for (const pid of await descendants(driverProcess.pid)) {
    if ((await processName(pid)) === 'orbitdesk-edge') appPid = pid;
  }

  const app = {
    binary,
    display: xvfb.display,
    dirs: folders,
    logFile,
    configDir: path.join(folders.config, appIdentifier),
    dataDir: path.join(folders.data, appIdentifier),
    pid: appPid,
    keyringEnv: keyringSession?.env,
    isRunning: () => (appPid ? isRunning(appPid) : Promise.resolve(false)),
    driverPid: driverProcess.pid,
    stdout: () => output,

    execute: (script, scriptArgs = []) =>
      driver.request('POST', route('/execute/sync'), {
        script,
        args: scriptArgs,
      }),
    executeAsync: (script, scriptArgs = []) =>
      driver.request('POST', route('/execute/async'), {
        script,
        args: scriptArgs,
      }),

    // Sends a command through the page's bridge: { ok: true, value } or { ok: false, error }.
    invoke: (command, commandArgs) =>
      app.executeAsync(
        `const [command, args, done] = arguments;
         window.__ORBITDESK__.invoke(command, args ?? undefined).then(
           (value) => done({ ok: true, value }),
           (error) => done({ ok: false, error: typeof error === 'string' ? error : 'not a string: ' + String(error) }));`,
        [command, commandArgs ?? null],
      ),

    // Fetches a path of the app's origin from inside the page.
    fetchText: (pathname) =>
      app.executeAsync(
        `const [pathname, done] = arguments;
         fetch(pathname).then(
           async (r) => done({ status: r.status, type: r.headers.get('content-type'), text: await r.text() }),
           (e) => done({ error: String(e) }));`,
        [pathname],
      ),

    title: () => driver.request('GET', route('/title')),

    // Elements by CSS selector, driven through real input events (WebDriver element commands).
    async find(selector) {
      const element = await driver.request('POST', route('/element'), {
        using: 'css selector',
        value: selector,
      });
      return Object.values(element)[0];
    },
    click: async (selector) =>
      driver.request('POST', route(`/element/${await app.find(selector)}/click`), {}),
    // Key codes such as '\uE007' (Enter) may appear in `text`.
    type: async (selector, text) =>
      driver.request('POST', route(`/element/${await app.find(selector)}/value`), { text }),
    // The window's content as PNG bytes. A DOM change reaches the capture only once painted, so
    // it waits for the fonts and two animation frames first. The driver captures at the view's
    // next presentation update, and a still page drawn without compositing never makes one: a
    // pixel of practically zero opacity keeps repainting meanwhile, changing nothing visible.
    async screenshot() {
      await app.executeAsync(
        `const done = arguments[0];
         const pixel = document.createElement('div');
         pixel.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;' +
           'pointer-events:none;background:#000;opacity:0.001';
         document.body.append(pixel);
         let tick = 0;
         const timer = setInterval(() => (pixel.style.opacity = tick++ % 2 ? '0.001' : '0.002'), 16);
         window.__orbitdeskStopRepaint = () => { clearInterval(timer); pixel.remove(); };
         document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(done)));`,
      );
      try {
        return Buffer.from(await driver.request('GET', route('/screenshot')), 'base64');
      } finally {
        await app.execute('window.__orbitdeskStopRepaint?.()');
      }
    },
    url: () => driver.request('GET', route('/url')),
    // The window's frame in the driver's terms ({ x, y, width, height }); setting it resizes and
    // moves the real window.
    windowRect: () => driver.request('GET', route('/window/rect')),
    setWindowRect: (rect) => driver.request('POST', route('/window/rect'), rect),
    // Runs a built-in operation of the shell (such as 'window.inner_size') the way the page's
    // bridge does: { ok, value } or { ok: false, error }.
    builtin: (name, operationArgs) =>
      app.executeAsync(
        `const [name, args, done] = arguments;
         window.webkit.messageHandlers.orbitdesk
           .postMessage(JSON.stringify({ kind: 'builtin', name, args: args ?? undefined }))
           .then((answer) => done(JSON.parse(answer)), (error) => done({ ok: false, error: String(error) }));`,
        [name, operationArgs ?? null],
      ),

    async waitFor(script, { timeout = 10000, interval = 50 } = {}) {
      const deadline = Date.now() + timeout;
      for (;;) {
        const value = await app.execute(script);
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script}`);
        await sleep(interval);
      }
    },

    async readLog() {
      try {
        return await readFile(logFile, 'utf8');
      } catch {
        return '';
      }
    },

    async waitForLog(pattern, { timeout = 10000 } = {}) {
      const deadline = Date.now() + timeout;
      for (;;) {
        const text = await app.readLog();
        if (pattern.test(text)) return text;
        if (Date.now() > deadline)
          throw new Error(`timed out waiting for ${pattern} in the log:\n${text}`);
        await sleep(50);
      }
    },

    // Ends the session the way a user closes the window; waits for the app to exit.
    async close({ timeout = 10000 } = {}) {
      try {
        await driver.request('DELETE', route(''));
        const deadline = Date.now() + timeout;
        while (appPid && (await isRunning(appPid)) && Date.now() < deadline) await sleep(50);
      } finally {
        await cleanup();
      }
    },

    // For tests that leave the app in a state where a clean close is impossible.
    async closeAbruptly() {
      if (appPid) {
        try {
          process.kill(appPid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
      await cleanup();
    },
  };

  // The session answers before the first load has finished: wait for the page and its bridge.
  await app.waitFor("return document.readyState === 'complete' && !!window.__ORBITDESK__");
  return app;
}
