// Look check for engine changes: starts each given build of the app, captures what the X screen
// shows on the sign-in screen and, signed in with a test key, on the main screen, and prints how
// many pixels of each capture differ from the first build's. Some of the main screen differs from
// run to run (the edge's random ID, the temporary folder's name), so the first build is captured
// twice: pixels where it differs from itself (and a few around them) are left out, and their count
// is printed as the floor. Tuning that changes no pixel prints 0 for every other build. The
// captures are kept in test-results/look/.
//
//   node bench/startup/look.mjs build/orbitdesk-edge-before build/orbitdesk-edge
//   (run under its own network namespace: the app's agent binds its port)
import { execFile } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';

import { makeAppDirs, removeAppDirs, repoRoot } from '../../tests/desktop/harness.mjs';
import {
  KEY_FIELD,
  launchWithKeys,
  MAIN_HEADING,
  SUBMIT,
  waitForValue,
  writeKeysFile,
} from '../../tests/desktop/pageSupport.mjs';

const run = promisify(execFile);
const builds = process.argv.slice(2);
if (builds.length < 2) {
  console.error('usage: node bench/startup/look.mjs <app build> <app build>...');
  process.exit(2);
}
const outputDir = path.join(repoRoot, 'test-results', 'look');
const TEST_KEY = 'odk-look-7c1e5a90d3'; // known only to the agent started here
const SIGN_IN_SHOWN =
  "return !!document.querySelector('#apiKey') && document.fonts.status === 'loaded'";
const MAIN_SHOWN = `return [...document.querySelectorAll('h1, h2')].some((h) => h.textContent === '${MAIN_HEADING}')`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The X screen once two captures a second apart agree (the page has settled).
async function settledCapture(display, file) {
  let previous;
  for (let attempt = 0; attempt < 20; attempt += 1) {
    await run('import', ['-display', display, '-window', 'root', file]);
    const { stdout } = await run('identify', ['-format', '%#', file]);
    if (stdout === previous) return;
    previous = stdout;
    await sleep(1000);
  }
  throw new Error(`${file} never settled`);
}

async function capture(build, index) {
  const dirs = await makeAppDirs();
  const keysFile = await writeKeysFile(dirs, { [TEST_KEY]: 'Look Account' });
  const app = await launchWithKeys(dirs, keysFile, { appPath: path.resolve(build) });
  const files = {
    signIn: path.join(outputDir, `${index}-sign-in.png`),
    main: path.join(outputDir, `${index}-main.png`),
  };
  try {
    await app.waitFor(SIGN_IN_SHOWN, { timeout: 30000 });
    await settledCapture(app.display, files.signIn);
    await app.type(KEY_FIELD, TEST_KEY);
    await app.click(SUBMIT);
    await waitForValue(app, MAIN_SHOWN, Boolean, 'the main screen', { timeout: 30000 });
    await settledCapture(app.display, files.main);
  } finally {
    await app.close();
    await removeAppDirs(dirs);
  }
  return files;
}

// Marks the pixels where two captures differ (white on black), widened to cover the glyphs
// around a changed character.
async function differenceMask(a, b, mask, widen) {
  const morphology = widen ? ['-morphology', 'Dilate', 'Disk:6'] : [];
  await run('convert', [
    a,
    b,
    '-compose',
    'difference',
    '-composite',
    '-colorspace',
    'gray',
    '-threshold',
    '0',
    ...morphology,
    mask,
  ]);
}

const MULTIPLY = ['-compose', 'multiply', '-composite'];

async function whitePixels(image, args = []) {
  const { stdout } = await run('convert', [
    image,
    ...args,
    '-format',
    '%[fx:round(mean*w*h)]',
    'info:',
  ]);
  return Number(stdout);
}

await mkdir(outputDir, { recursive: true });
const runs = [builds[0], ...builds];
const captures = [];
for (const [index, build] of runs.entries()) captures.push(await capture(build, index));
for (const screen of ['signIn', 'main']) {
  const floor = path.join(outputDir, `floor-${screen}.png`);
  await differenceMask(captures[0][screen], captures[1][screen], floor, true);
  console.log(
    `${screen}: ${await whitePixels(floor)} pixels differ between two runs of ${builds[0]}`,
  );
  for (let index = 2; index < runs.length; index += 1) {
    const mask = path.join(outputDir, `${index}-${screen}-differs.png`);
    await differenceMask(captures[0][screen], captures[index][screen], mask, false);
    const outside = await whitePixels(mask, ['(', floor, '-negate', ')'].concat(MULTIPLY));
    console.log(`${screen}: ${runs[index]}: ${outside} pixels differ outside them`);
  }
}
