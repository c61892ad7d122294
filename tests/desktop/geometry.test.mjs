// Window geometry across runs (window_state.json in the app's configuration folder) and what the
// shell writes about its launch arguments, seen from the real executable.
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  appIdentifier,
  buildDir,
  launchApp,
  makeAppDirs,
  pollUntil,
  removeAppDirs,
} from './harness.mjs';

const stateFileOf = (dirs) => path.join(dirs.config, appIdentifier, 'window_state.json');

async function readOrNull(file) {
  try {
    return await readFile(file, 'utf8');
  } catch {
    return null;
  }
}

async function innerSize(app) {
  const answer = await app.builtin('window.inner_size');
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
}

// The inner size settles shortly after start-up (restoring is asked of the window system).
async function waitForInnerSize(app, expected) {
  let size;
  await pollUntil(
    async () => {
      size = await innerSize(app);
      return size.width === expected.width && size.height === expected.height;
    },
    () => `an inner size of ${expected.width}x${expected.height}, last ${JSON.stringify(size)}`,
  );
}

async function withDirs(body) {
  const dirs = await makeAppDirs();
  try {
    await body(dirs);
  } finally {
    await removeAppDirs(dirs);
  }
}

async function writeStateFile(dirs, text) {
  await mkdir(path.dirname(stateFileOf(dirs)), { recursive: true });
  await writeFile(stateFileOf(dirs), text);
}

describe('window geometry', () => {
  test('a resize is saved in the compact form and restored by the next start', async () => {
    await withDirs(async (dirs) => {
      const stateFile = stateFileOf(dirs);
      const wanted = { x: 40, y: 30, width: 913, height: 677 };
      const compact = '{"width":913,"height":677,"x":40,"y":30}';

      const first = await launchApp({ dirs });
      try {
        await waitForInnerSize(first, { width: 1000, height: 800 });

        await first.setWindowRect(wanted);
        await waitForInnerSize(first, wanted);
        // The page saves by itself once the resize has settled.
        const savedByPage = await pollUntil(
          async () => (await readOrNull(stateFile)) === compact && compact,
          'the page to save the resized geometry',
        );

        assert.deepEqual(await first.invoke('save_current_window_size'), {
          ok: true,
          value: null,
        });
        const savedByCommand = await readFile(stateFile, 'utf8');
        assert.equal(
          savedByCommand,
          savedByPage,
          'a second save of the same geometry is byte-identical',
        );
        assert.equal(savedByCommand, compact);
        assert.deepEqual(await first.invoke('get_saved_window_size'), {
          ok: true,
          value: { width: 913, height: 677, x: 40, y: 30 },
        });
      } finally {
        await first.close();
      }
      assert.equal(await readFile(stateFile, 'utf8'), compact, 'closing the window saves nothing');

      const second = await launchApp({ dirs });
      try {
        await waitForInnerSize(second, wanted);
        assert.deepEqual(await second.windowRect(), wanted);
        const position = await second.builtin('window.outer_position');
        assert.deepEqual(position, { ok: true, value: { x: 40, y: 30 } });
        assert.match(
          await second.readLog(),
          /\[INFO\]\[orbitdesk_edge_lib\] Loaded window size: 913x677 at position: \(40, 30\)\n/,
        );
      } finally {
        await second.close();
      }
    });
  });

  test('a window left of and above the screen keeps its negative position', async () => {
    await withDirs(async (dirs) => {
      await writeStateFile(dirs, '{ "x": -20, "y": -15, "width": 900, "height": 700 }');
      const app = await launchApp({ dirs });
      try {
        await waitForInnerSize(app, { width: 900, height: 700 });
        assert.deepEqual(await app.windowRect(), { x: -20, y: -15, width: 900, height: 700 });
        assert.deepEqual(await app.invoke('save_current_window_size'), { ok: true, value: null });
        assert.equal(
          await readFile(stateFileOf(dirs), 'utf8'),
          '{"width":900,"height":700,"x":-20,"y":-15}',
        );
      } finally {
        await app.close();
      }
    });
  });

  test('a saved size larger than the screen is fitted to it; the file stays as written', async () => {
    for (const env of [{}, { GDK_SCALE: '2' }]) {
      await withDirs(async (dirs) => {
        const text = '{"width":2000000000,"height":2000000000,"x":0,"y":0}';
        await writeStateFile(dirs, text);
        const app = await launchApp({ dirs, env });
        try {
          await app.waitForLog(/Loaded window size: 2000000000x2000000000 at position: \(0, 0\)/);
          // The screen of the test display is 1280 by 1024 physical pixels.
          await waitForInnerSize(app, { width: 1280, height: 1024 });
          assert.equal(await readFile(stateFileOf(dirs), 'utf8'), text, JSON.stringify(env));
        } finally {
          await app.close();
        }
      });
    }
  });

  test('on a display scaled by two the file holds physical pixels', async () => {
    await withDirs(async (dirs) => {
      const env = { GDK_SCALE: '2' };
      const first = await launchApp({ dirs, env });
      try {
        // No file yet: the default 1000 x 800 at 100, 100 physical is half that in points.
        await waitForInnerSize(first, { width: 1000, height: 800 });
        assert.deepEqual(await first.windowRect(), { x: 50, y: 50, width: 500, height: 400 });

        await first.setWindowRect({ x: 20, y: 10, width: 600, height: 400 });
        await waitForInnerSize(first, { width: 1200, height: 800 });
        assert.deepEqual(await first.invoke('save_current_window_size'), { ok: true, value: null });
        assert.equal(
          await readFile(stateFileOf(dirs), 'utf8'),
          '{"width":1200,"height":800,"x":40,"y":20}',
        );
      } finally {
        await first.close();
      }
      const second = await launchApp({ dirs, env });
      try {
        await waitForInnerSize(second, { width: 1200, height: 800 });
        assert.deepEqual(await second.windowRect(), { x: 20, y: 10, width: 600, height: 400 });
      } finally {
        await second.close();
      }
    });
  });

  const handWritten = [
    {
      name: 'members in another order, position missing',
      text: '{"height":700,"theme":"dark","width":900}',
      size: { width: 900, height: 700 },
      position: { x: 100, y: 100 },
    },
    {
      name: 'an array of four integers with surrounding blanks',
      text: ' [1200, 900, 10, 20]\n',
      size: { width: 1200, height: 900 },
      position: { x: 10, y: 20 },
    },
  ];
  for (const { name, text, size, position } of handWritten) {
    test(`a hand-written file is restored: ${name}`, async () => {
      await withDirs(async (dirs) => {
        await writeStateFile(dirs, text);
        const app = await launchApp({ dirs });
        try {
          await waitForInnerSize(app, size);
          assert.deepEqual(await app.builtin('window.outer_position'), {
            ok: true,
            value: position,
          });
        } finally {
          await app.close();
        }
        assert.equal(
          await readFile(stateFileOf(dirs), 'utf8'),
          text,
          'reading never rewrites the file',
        );
      });
    });
  }

  const corrupt = [
    { name: 'text that is not JSON', text: 'window: 913x677' },
    { name: 'a negative width', text: '{"width":-5,"height":700}' },
    {
      name: 'a file torn in the middle of a save',
      text: '{"width":913,"height":67',
    },
  ];
  for (const { name, text } of corrupt) {
    test(`a corrupt file (${name}) leaves the configured geometry and logs one error`, async () => {
      await withDirs(async (dirs) => {
        await writeStateFile(dirs, text);
        const app = await launchApp({ dirs });
        try {
          await waitForInnerSize(app, { width: 800, height: 1000 });
          const failures = (await app.readLog())
            .split('\n')
            .filter((line) => line.includes('Failed to parse window state JSON: '));
          assert.equal(failures.length, 1, failures.join('\n'));
          const [, message] = failures[0].match(
            /\[ERROR\]\[orbitdesk_edge_lib\] Failed to parse window state JSON: (.+)$/,
          );
          // The page's reader gets the same parser message as its rejection.
          assert.deepEqual(await app.invoke('get_saved_window_size'), {
            ok: false,
            error: message,
          });
          assert.doesNotMatch(await app.readLog(), /Loaded window size/);
        } finally {
          await app.close();
        }
        assert.equal(
          await readFile(stateFileOf(dirs), 'utf8'),
          text,
          'the corrupt file is left as it was',
        );
      });
    });
  }
});

describe('launch arguments', () => {
  test('an API-key link is logged redacted, never whole, also through the agent output', async () => {
    const key = 'odk-7f3c9a1e-4b2d-4e8f-9a6b-5c1d2e3f';
    assert.equal(key.length, 36);
    const link = `orbitdeskedge://auth/apikey/${key}`;
    const redacted = `${key.slice(0, 8)}...`;
    const binary = path.join(buildDir, 'orbitdesk-edge');
    let log;
    let stdout;
    await withDirs(async (dirs) => {
      const app = await launchApp({ dirs, args: [link] });
      try {
        // The page receives the link unredacted: without it the checks below would prove nothing.
        const cliArgs = await app.invoke('get_cli_args');
        assert.equal(cliArgs.ok, true);
        assert.deepEqual(cliArgs.value.slice(1), ['--automation', link]);

        await app.waitForLog(/🔗 Deep link processing will be handled by frontend via CLI args/);
        // The interface signs in with the key by itself; let that run so that the agent's own
        // output, relayed by the shell, is part of what is checked.
        await app.waitForLog(/WebSocket sidecar started and ready on port 9528/, {
          timeout: 15000,
        });
        await pollUntil(
          () => /Py stdout: .*Signed in key/.test(app.stdout()),
          'the agent to report the sign-in',
        );
      } finally {
        await app.close();
      }
      log = await app.readLog();
      stdout = app.stdout();
    });

    assert.ok(
      log.includes(`[INFO][orbitdesk_edge_lib] 🔑 API KEY DETECTED: ${redacted}\n`),
      'detection line with the first eight characters',
    );
    assert.equal(
      log.split('🔑 API KEY DETECTED: ').length - 1,
      1,
      'one detection line for one link',
    );
    assert.ok(
      log.includes(
        `🔍 CLI ARGS: ["${binary}", "--automation", "orbitdeskedge://auth/apikey/${redacted}"]\n`,
      ),
      'the argument list shows the link redacted',
    );
    assert.match(stdout, /Py stdout: /, 'the agent output was relayed');
    for (const [where, text] of [
      ['log file', log],
      ['standard output', stdout],
    ]) {
      assert.ok(!text.includes(key), `the whole key appears in the ${where}`);
      // Nor does any longer piece of it than the redacted form shows.
      assert.ok(
        !text.includes(key.slice(0, 9)),
        `more than eight characters of the key in the ${where}`,
      );
      assert.ok(!text.includes(key.slice(8)), `the key's tail in the ${where}`);
    }
  });
  test('every API-key link gets its own detection line, in argument order, any scheme case', async () => {
    const prefix = 'orbitdeskedge://auth/apikey/';
    const args = [
      prefix,
      'ORBITDESKEDGE://auth/apikey/upper-case-scheme-key',
      `${prefix}k1-aaaaaaaaaaaa?via=mail`,
      'orbitdeskedge:///auth/apikey/empty-host-key',
      `${prefix}k2-bbbbbbbbbbbb`,
    ];
    await withDirs(async (dirs) => {
      const app = await launchApp({ dirs, args });
      try {
        const log = await app.waitForLog(/🔗 Deep link processing/);
        const detected = [...log.matchAll(/🔑 API KEY DETECTED: (.*)\n/g)].map((m) => m[1]);
        assert.deepEqual(detected, ['...', 'upper-ca...', 'k1-aaaaa...', 'k2-bbbbb...']);
        // The empty-host form is no API-key link for the detection, yet the interface reads a key
        // from it: the list shows it cut as well.
        assert.ok(
          log.includes(
            `"--automation", "${prefix}...", "ORBITDESKEDGE://auth/apikey/upper-ca...", ` +
              `"${prefix}k1-aaaaa...", "orbitdeskedge:///auth/apikey/empty-ho...", ` +
              `"${prefix}k2-bbbbb..."]\n`,
          ),
          log,
        );
        for (const secret of ['upper-case-scheme-key', 'empty-host-key']) {
          assert.ok(!log.includes(secret) && !app.stdout().includes(secret), secret);
        }
        assert.ok(!log.includes('aaaaaaaaaaaa') && !log.includes('bbbbbbbbbbbb'));
      } finally {
        await app.close();
      }
    });
  });
});
