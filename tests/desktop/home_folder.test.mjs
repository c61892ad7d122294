// Without a usable home folder the app's configuration and log folders are errors: it never falls
// back to folders under its working directory, and neither do the toolkit and webview it starts.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, readdir, stat } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';

import { buildDir, launchApp, makeAppDirs, removeAppDirs, startXvfb } from './harness.mjs';

const folderVariables = [
  'HOME',
  'XDG_CONFIG_HOME',
  'XDG_DATA_HOME',
  'XDG_STATE_HOME',
  'XDG_CACHE_HOME',
  'XDG_RUNTIME_DIR',
];

// This process's environment without any folder variable, plus `extra`.
function environmentWith(extra) {
  const env = { ...process.env };
  for (const name of folderVariables) delete env[name];
  return { ...env, ...extra };
}

async function exists(file) {
  try {
    await stat(file);
    return true;
  } catch {
    return false;
  }
}

const noHome = (variable) =>
  `cannot determine the home directory: HOME is not set and ${variable} is not an absolute path`;

describe('home folder', () => {
  for (const { name, env } of [
    { name: 'HOME unset', env: {} },
    {
      name: 'HOME empty, relative XDG folders',
      env: { HOME: '', XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config' },
    },
    {
      name: 'HOME relative',
      env: { HOME: 'home', XDG_CACHE_HOME: 'cache', XDG_STATE_HOME: 'state' },
    },
  ]) {
    test(`${name}: start-up stops with the folder error and nothing lands in the working directory`, async () => {
      const dirs = await makeAppDirs();
      const xvfb = await startXvfb();
      try {
        const cwd = path.join(dirs.root, 'cwd');
        await mkdir(cwd);
        const child = spawn(path.join(buildDir, 'orbitdesk-edge'), [], {
          cwd,
          env: environmentWith({ ...env, DISPLAY: xvfb.display }),
          stdio: ['ignore', 'pipe', 'pipe'],
        });
        let output = '';
        child.stdout.on('data', (chunk) => (output += chunk));
        child.stderr.on('data', (chunk) => (output += chunk));
        const code = await new Promise((resolve) => child.on('exit', resolve));
        assert.equal(code, 101, output);
        assert.match(
          output,
          new RegExp(
            `^Failed to setup app: cannot find the log directory: ${noHome('XDG_DATA_HOME')}$`,
            'm',
          ),
        );
        assert.deepEqual(await readdir(cwd), []);
      } finally {
        await xvfb.stop();
        await removeAppDirs(dirs);
      }
    });
  }

  test('with only the data folder known the app runs and the window state answers the folder error', async () => {
    const dirs = await makeAppDirs();
    const cwd = path.join(dirs.root, 'cwd');
    await mkdir(cwd);
    let app;
    try {
      app = await launchApp({
        dirs,
        cwd,
        env: {
          HOME: undefined,
          XDG_CONFIG_HOME: undefined,
          XDG_CACHE_HOME: path.join(dirs.root, 'cache'),
        },
      });
      await app.waitForLog(/Logging initialised/);
      const error = noHome('XDG_CONFIG_HOME');
      assert.deepEqual(await app.invoke('get_saved_window_size'), {
        ok: false,
        error,
      });
      assert.deepEqual(await app.invoke('save_current_window_size'), {
        ok: false,
        error,
      });
      await app.waitForLog(/\[INFO\]\[orbitdesk_edge_lib\] Window state file path: unavailable \(/);
      const log = await app.readLog();
      assert.ok(log.includes(`Window state file path: unavailable (${error})`), log);
      // The window keeps working: the page still answers its commands.
      assert.deepEqual(await app.invoke('get_websocket_port'), {
        ok: true,
        value: 9528,
      });
      await app.close();
      app = undefined;
      assert.deepEqual(await readdir(cwd), []);
      assert.equal(await exists(dirs.config), false);
      assert.equal(await exists(dirs.home), false);
    } finally {
      if (app) await app.closeAbruptly();
      await removeAppDirs(dirs);
    }
  });
});
