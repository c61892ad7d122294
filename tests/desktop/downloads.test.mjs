// Downloads in the app's window: a Blob link of the page is saved without a dialog into the
// user's download folder, never over an existing file, and the page learns where it went or why
// it failed. Downloads the app's pages did not make are refused.
import assert from 'node:assert/strict';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchApp, makeAppDirs, removeAppDirs } from './harness.mjs';

// Clicks a download link for `href` (a Blob of `text` when href is null) and asks the shell where
// it went: { ok: true, value: { path, shown } } or { ok: false, error }.
const DOWNLOAD = `
  const [text, href, name, done] = arguments;
  const url = href ?? URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  const waited = new Promise((resolve) => setTimeout(() => resolve({ pending: true }), 3000));
  Promise.race([
    window.__ORBITDESK__.downloads.outcome(url).then(
      (value) => ({ ok: true, value }),
      (error) => ({ ok: false, error: String(error) })),
    waited,
  ]).then(done);`;

const TEXT = '2025-01-31T09:05:07.123Z [LOG-INFO] mcp.gmail\nMessage: naïve café ✓\n---';

let dirs;
let app;

before(async () => {
  dirs = await makeAppDirs();
  app = await launchApp({ dirs });
  await app.waitFor('return document.readyState === "complete" && !!window.__ORBITDESK__');
});

after(async () => {
  await app?.close();
  if (dirs) await removeAppDirs(dirs);
});

test('saves into ~/Downloads and numbers a name that is taken', async () => {
  const downloads = path.join(dirs.home, 'Downloads');
  const first = await app.executeAsync(DOWNLOAD, [TEXT, null, 'mcp-gmail-logs.txt']);
  assert.deepEqual(first, {
    ok: true,
    value: {
      path: path.join(downloads, 'mcp-gmail-logs.txt'),
      shown: '~/Downloads/mcp-gmail-logs.txt',
    },
  });
  assert.equal(await readFile(path.join(downloads, 'mcp-gmail-logs.txt'), 'utf8'), TEXT);

  const second = await app.executeAsync(DOWNLOAD, ['second', null, 'mcp-gmail-logs.txt']);
  assert.equal(second.value?.shown, '~/Downloads/mcp-gmail-logs (1).txt', JSON.stringify(second));
  assert.equal(await readFile(path.join(downloads, 'mcp-gmail-logs (1).txt'), 'utf8'), 'second');
  assert.equal(
    await readFile(path.join(downloads, 'mcp-gmail-logs.txt'), 'utf8'),
    TEXT,
    'the first stays',
  );

  await app.waitForLog(
    new RegExp(
      `\\[INFO\\]\\[orbitdesk_edge_lib\\] Saved download: ${downloads}/mcp-gmail-logs \\(1\\)\\.txt`,
    ),
  );
});

test('follows the download folder of user-dirs.dirs and keeps the page out of other folders', async () => {
  await writeFile(
    path.join(dirs.config, 'user-dirs.dirs'),
    '# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR="$HOME/Incoming"\n',
  );
  const saved = await app.executeAsync(DOWNLOAD, ['x', null, '../../escape.txt']);
  assert.deepEqual(saved, {
    ok: true,
    value: { path: path.join(dirs.home, 'Incoming', 'escape.txt'), shown: '~/Incoming/escape.txt' },
  });
  assert.deepEqual(await readdir(path.join(dirs.home, 'Incoming')), ['escape.txt']);
});

test('reports why a download failed', async () => {
  // The download folder is taken by a plain file, so it cannot be made.
  await writeFile(path.join(dirs.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/blocked"\n');
  await writeFile(path.join(dirs.home, 'blocked'), 'not a folder');
  const failed = await app.executeAsync(DOWNLOAD, ['x', null, 'mcp-gmail-logs.txt']);
  assert.equal(failed.ok, false);
  assert.match(failed.error, /^cannot create ~\/blocked: /);
  await app.waitForLog(
    /\[ERROR\]\[orbitdesk_edge_lib\] Download failed: cannot create ~\/blocked: /,
  );
});

test('refuses a download the app did not make', async () => {
  await writeFile(path.join(dirs.config, 'user-dirs.dirs'), '');
  await mkdir(path.join(dirs.home, 'Downloads'), { recursive: true });
  const before = await readdir(path.join(dirs.home, 'Downloads'));
  const refused = await app.executeAsync(DOWNLOAD, [null, 'data:text/plain,hello', 'data.txt']);
  assert.deepEqual(refused, { pending: true }, 'nothing was saved to report');
  assert.deepEqual(await readdir(path.join(dirs.home, 'Downloads')), before);
  await app.waitForLog(
    /\[WARN\]\[orbitdesk_edge_lib\] Refused navigation to data:text\/plain,hello/,
  );
});
