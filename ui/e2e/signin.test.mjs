// Sign-in through a real Chromium against the reference edge agent, plus the page-wide style
// rules that only a real browser computes (layers, media query, focus outline).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { build, preview } from 'vite';
import {
  AGENT_NAME,
  findAgent,
  launchChromium,
  startAgent,
  stopProcess,
  uiDir,
} from './support.mjs';

const resultsDir = path.join(uiDir, 'test-results');
const VALID_KEY = 'od-e2e-valid-key-5c1f0a7b';
const ACCOUNT_NAME = 'E2E Account';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

let workDir;
let previewServer;
let baseUrl;
let browser;

before(async () => {
  workDir = mkdtempSync(path.join(os.tmpdir(), 'orbitdesk-signin-e2e-'));
  mkdirSync(resultsDir, { recursive: true });
  const outDir = path.join(workDir, 'dist');
  await build({ root: uiDir, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
  const port = await freePort();
  previewServer = await preview({
    root: uiDir,
    logLevel: 'warn',
    build: { outDir },
    preview: { host: '127.0.0.1', port, strictPort: true },
  });
  baseUrl = `http://127.0.0.1:${port}/`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await previewServer?.close();
  if (workDir) rmSync(workDir, { recursive: true, force: true });
});

// An element's box once it has stopped moving: the open menu's button rises 2 px as it opens,
// and the menu is placed against it.
async function settledBox(locator) {
  let box = await locator.boundingBox();
  for (let i = 0; i < 40; i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    const now = await locator.boundingBox();
    if (now.x === box.x && now.y === box.y && now.width === box.width) return now;
    box = now;
  }
  return box;
}

async function openApp(viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  await page.goto(baseUrl);
  await page.getByRole('button', { name: 'Connect' }).waitFor();
  return { context, page, pageErrors };
}

describe('global style', () => {
  // [plain name, token name, a property that shows the value, the value it must have]
  const TOKEN_PAIRS = [
    ['--page-background', '--colors-page-background', 'color', 'rgb(16, 16, 16)'],
    ['--background', '--colors-background', 'color', 'rgba(26, 26, 26, 1)'],
    ['--background-color', '--colors-background', 'color', 'rgba(26, 26, 26, 1)'],
    ['--background-secondary', '--colors-background-secondary', 'color', 'rgba(40, 40, 40, 1)'],
    ['--background-tertiary', '--colors-background-tertiary', 'color', 'rgba(60, 60, 60, 1)'],
    ['--foreground', '--colors-foreground', 'color', '#ffffff'],
    ['--card-background', '--colors-card-background', 'color', '#1a1a1a'],
    ['--card-hover', '--colors-card-hover', 'color', '#202020'],
    ['--sidebar-bg', '--colors-sidebar-bg', 'color', 'rgba(30, 30, 30, .95)'],
    ['--navbar-bg', '--colors-navbar-bg', 'color', 'rgba(30, 30, 30, .9)'],
    [
      '--CTA',
      '--colors-cta',
      'background-image',
      'linear-gradient(45deg, #ffa500, #ff6347, #ff4500)',
    ],
    ['--primary', '--colors-primary', 'color', '#f96e2e'],
    ['--primary-hover', '--colors-primary-hover', 'color', '#ff8c40'],
    ['--success', '--colors-success', 'color', '#22c55e'],
    ['--warning', '--colors-warning', 'color', '#c08114'],
    ['--danger', '--colors-danger', 'color', '#ef4444'],
    ['--muted', '--colors-muted', 'color', '#6b7280'],
    ['--unemphasized', '--colors-muted-foreground', 'color', '#858b94'],
    ['--unemphasized', '--colors-unemphasized', 'color', '#858b94'],
    ['--unemphasized-medium', '--colors-unemphasized-medium', 'color', '#505050'],
    ['--border-color', '--colors-border-color', 'color', 'rgba(255, 255, 255, .1)'],
    ['--radius-xs', '--radii-xs', 'border-top-left-radius', '4px'],
    ['--radius-sm', '--radii-sm', 'border-top-left-radius', '8px'],
    ['--radius-md', '--radii-md', 'border-top-left-radius', '10px'],
    ['--radius-md-2', '--radii-md2', 'border-top-left-radius', '16px'],
    ['--radius-lg', '--radii-lg', 'border-top-left-radius', '20px'],
    ['--radius-xl', '--radii-xl', 'border-top-left-radius', '35px'],
    ['--radius-full', '--radii-full', 'border-top-left-radius', '50%'],
    ['--shadow-sm', '--shadows-sm', 'box-shadow', '0 1px 2px rgba(0, 0, 0, .1)'],
    ['--shadow-md', '--shadows-md', 'box-shadow', '0 4px 6px rgba(0, 0, 0, .1)'],
    ['--shadow-lg', '--shadows-lg', 'box-shadow', '0 10px 15px rgba(0, 0, 0, .1)'],
    ['--spacing-xs', '--spacing-xs', 'padding-left', '.25rem'],
    ['--spacing-sm', '--spacing-sm', 'padding-left', '.5rem'],
    ['--spacing-md', '--spacing-md', 'padding-left', '1rem'],
    ['--spacing-lg', '--spacing-lg', 'padding-left', '1.5rem'],
    ['--spacing-xl', '--spacing-xl', 'padding-left', '2rem'],
    [
      '--font-default',
      '--fonts-default',
      'font-family',
      'Inter, system-ui, Avenir, Helvetica, Arial, sans-serif',
    ],
    [
      '--font-mono',
      '--fonts-mono',
      'font-family',
      '"SF Mono", Monaco, Consolas, "Liberation Mono", "Courier New", monospace',
    ],
  ];

  test('every design value has the same value under both names', async () => {
    const { context, page } = await openApp();
    // The built style sheet is minified, so values are compared as the browser resolves them.
    const resolved = await page.evaluate((pairs) => {
      const probe = document.createElement('div');
      document.body.append(probe);
      const resolve = (property, value) => {
        probe.style.setProperty(property, value);
        const result = getComputedStyle(probe).getPropertyValue(property);
        probe.style.removeProperty(property);
        return result;
      };
      const rows = pairs.map(([plain, token, property, expected]) => ({
        plain,
        token,
        expected: resolve(property, expected),
        plainValue: resolve(property, `var(${plain})`),
        tokenValue: resolve(property, `var(${token})`),
      }));
      probe.remove();
      return rows;
    }, TOKEN_PAIRS);
    for (const row of resolved) {
      assert.notEqual(row.expected, '', `${row.plain}: the expected value did not parse`);
      assert.equal(row.plainValue, row.expected, row.plain);
      assert.equal(row.tokenValue, row.expected, row.token);
    }
    await context.close();
  });

  test('page colours, fonts and the 768 px font-size rule', async () => {
    for (const [width, fontSize] of [
      [769, '18px'],
      [768, '14px'],
    ]) {
      const { context, page } = await openApp({ width, height: 700 });
      const computed = await page.evaluate(() => {
        const html = getComputedStyle(document.documentElement);
        const body = getComputedStyle(document.body);
        return {
          htmlFont: html.fontSize,
          bodyFont: body.fontSize,
          background: body.backgroundColor,
          color: body.color,
          scheme: html.colorScheme,
          family: html.fontFamily,
        };
      });
      assert.equal(computed.htmlFont, fontSize, `html at ${width}px`);
      assert.equal(computed.bodyFont, fontSize, `body at ${width}px`);
      assert.equal(computed.background, 'rgb(16, 16, 16)');
      assert.equal(computed.color, 'rgb(255, 255, 255)');
      assert.equal(computed.scheme, 'dark');
      assert.match(computed.family, /^Inter, system-ui/);
      await context.close();
    }
  });

  test('keyboard focus draws the primary outline over component rules', async () => {
    const { context, page } = await openApp();
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const el = document.activeElement;
      const style = getComputedStyle(el);
      return {
        id: el.id,
        outline: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`,
        offset: style.outlineOffset,
      };
    });
    assert.equal(focused.id, 'apiKey');
    assert.equal(focused.outline, 'solid 1px rgb(249, 110, 46)');
    assert.equal(focused.offset, '-1px');
    // The border colour eases in over 0.2 s; the faint blue ring is there at once.
    await page.waitForFunction(
      () => getComputedStyle(document.activeElement).borderTopColor === 'rgb(249, 110, 46)',
      null,
      { timeout: 2000 },
    );
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.activeElement).boxShadow),
      'rgba(59, 130, 246, 0.1) 0px 0px 0px 2px',
    );

    await page.keyboard.press('Tab');
    const toggle = await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return {
        label: document.activeElement.getAttribute('aria-label'),
        outline: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`,
      };
    });
    assert.deepEqual(toggle, { label: 'Show API key', outline: 'solid 1px rgb(249, 110, 46)' });
    await context.close();
  });
});

test('the revealed "API URL" field draws the primary border on focus', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // A stand-in shell that names another API host, so that the host line can be revealed.
  await context.addInitScript(() => {
    window.__ORBITDESK__ = {
      invoke: async (command, args) =>
        command === 'get_env_var' && args?.name === 'ORBITDESK_HOST' ? 'api.other.test' : null,
      os: { platform: 'linux', arch: 'x86_64', version: '6.1' },
      app: { getVersion: async () => '0.11.125', getName: async () => 'orbitdesk-edge' },
      window: { title: async () => '', setTitle: async () => {} },
    };
  });
  const page = await context.newPage();
  await page.goto(baseUrl);
  const hostLine = page.getByText('API: api.other.test');
  for (let click = 0; click < 7; click += 1) await hostLine.click();
  const field = page.getByPlaceholder('API URL');
  await field.focus();
  await page.waitForFunction(
    () => getComputedStyle(document.activeElement).borderTopColor === 'rgb(249, 110, 46)',
    null,
    { timeout: 2000 },
  );
  assert.equal(await field.inputValue(), 'api.other.test');
  await context.close();
});

describe('sign-in against the reference agent', () => {
  const agentPath = findAgent();
  const skip = agentPath ? false : `${AGENT_NAME} is not built (no build*/ folder holds it)`;
  let agent;

  before(async () => {
    if (skip) return;
    const keysFile = path.join(workDir, 'keys.json');
    writeFileSync(keysFile, JSON.stringify({ [VALID_KEY]: ACCOUNT_NAME }));
    const dataDir = path.join(workDir, 'agent-data');
    mkdirSync(dataDir);
    // Started by hand, without a launch token: only the page's own origin may connect.
    agent = await startAgent(agentPath, [
      '--keys-file',
      keysFile,
      '--data-dir',
      dataDir,
      '--allow-origin',
      new URL(baseUrl).origin,
    ]);
  });

  after(async () => {
    await stopProcess(agent?.child);
  });

  test(
    'a valid key shows "Connecting..." and then the main screen with the edge',
    { skip },
    async () => {
      const { context, page, pageErrors } = await openApp();
      await page.screenshot({ path: path.join(resultsDir, 'signin.png') });

      // The busy state can be short; record every text the button shows.
      await page.evaluate(() => {
        const button = document.querySelector('button[type="submit"]');
        window.__buttonTexts = [button.textContent];
        new MutationObserver(() => window.__buttonTexts.push(button.textContent)).observe(button, {
          childList: true,
          characterData: true,
          subtree: true,
        });
      });
      await page.locator('#apiKey').fill(VALID_KEY);
      await page.getByRole('button', { name: 'Connect' }).click();

      try {
        await page.getByRole('heading', { name: 'AI Integrations' }).waitFor({ timeout: 15_000 });
      } catch (failure) {
        await page.screenshot({ path: path.join(resultsDir, 'signin-stuck.png') });
        throw new Error(`${failure.message}\npage errors: ${pageErrors}\nagent: ${agent.output}`);
      }
      const texts = await page.evaluate(() => window.__buttonTexts);
      assert.ok(texts.includes('Connecting...'), `button texts: ${JSON.stringify(texts)}`);

      const edgeName = page.getByTitle('Click to rename');
      // The name arrives with the agent's first configuration push, just after the sign-in.
      await page.waitForFunction(
        (expected) => document.querySelector('[title="Click to rename"]')?.textContent === expected,
        os.hostname(),
        { timeout: 10_000 },
      );
      assert.equal(await edgeName.textContent(), os.hostname());
      assert.ok(await page.getByText(/^Config: /).isVisible());
      await page.screenshot({ path: path.join(resultsDir, 'main.png') });
      assert.deepEqual(pageErrors, []);
      await context.close();
    },
  );

  test(
    'the edge rename comes back from the agent, and Logout returns to sign-in',
    { skip },
    async () => {
      const { context, page } = await openApp();
      await page.locator('#apiKey').fill(VALID_KEY);
      await page.getByRole('button', { name: 'Connect' }).click();
      await page.getByRole('heading', { name: 'AI Integrations' }).waitFor({ timeout: 15_000 });

      await page.getByTitle('Click to rename').click();
      const field = page.getByLabel('Zive name');
      await field.fill('  Render Farm  ');
      await field.press('Enter');
      await page.waitForFunction(
        () => document.querySelector('[title="Click to rename"]')?.textContent === 'Render Farm',
        null,
        { timeout: 10_000 },
      );

      const menuButton = page.getByRole('button', { name: 'Account menu' });
      await menuButton.click();
      const logout = page.getByRole('menuitem', { name: 'Logout' });
      await logout.waitFor({ state: 'visible' });
      assert.ok(await page.getByText('Version 0.11.125').isVisible());
      // The menu hangs under its button, aligned to the button's left edge.
      const button = await settledBox(menuButton);
      const menu = await settledBox(page.getByRole('menu'));
      assert.ok(Math.abs(menu.x - button.x) < 1, `menu at x ${menu.x}, button at ${button.x}`);
      assert.ok(menu.y >= button.y + button.height - 1, `menu top ${menu.y} under the button`);
      assert.ok(menu.width >= 220, `menu width ${menu.width}`);
      await page.screenshot({ path: path.join(resultsDir, 'main-menu.png') });

      await logout.click();
      await page.getByRole('heading', { name: 'Connect your PC to OrbitDesk' }).waitFor();
      assert.equal(await page.getByRole('heading', { name: 'AI Integrations' }).count(), 0);
      await context.close();
    },
  );

  test('a key the agent rejects shows its message on the sign-in screen', { skip }, async () => {
    const { context, page } = await openApp();
    await page.locator('#apiKey').fill('od-e2e-unknown-key');
    await page.getByRole('button', { name: 'Connect' }).click();

    const message = page.getByRole('alert');
    await message.waitFor({ timeout: 15_000 });
    assert.equal(await message.textContent(), 'Invalid API key');
    assert.ok(await page.getByRole('button', { name: 'Connect' }).isEnabled());
    assert.equal(await page.getByRole('heading', { name: 'AI Integrations' }).count(), 0);
    await page.screenshot({ path: path.join(resultsDir, 'signin-rejected.png') });
    await context.close();
  });
});
