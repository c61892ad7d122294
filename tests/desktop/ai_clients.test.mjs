// The AI clients of a throw-away home in the real app: the connect dialog finds Claude Desktop,
// VS Code (a file with comments) and Codex installed, imports a server from the VS Code file and
// runs it, connects each client with one click (an MCP client started with exactly what the Claude
// Desktop entry says, mcp-remote included, lists the imported server's tool), and disconnects each,
// giving every file back byte for byte. Clicked through the pointer at 1000x800 and at 640x480.
import assert from "node:assert/strict";
import { mkdir, readFile, stat, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";

import { Client } from "../../ui/node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js";
import { StdioClientTransport } from "../../ui/node_modules/@modelcontextprotocol/sdk/dist/esm/client/stdio.js";
import {
  isListening,
  launchApp,
  makeAppDirs,
  pollUntil,
  removeAppDirs,
} from "./harness.mjs";
import {
  AGENT_PORT,
  EVERYTHING,
  clickText,
  resizeWindow,
  saveScreenshot,
  signIn,
} from "./pageSupport.mjs";

const KEY = "odk-ai-clients-7c2e90d4";
const DIALOG = "[role=dialog]";
const SERVER_CARD = 'article[data-server-id="everything"]';
const MCP_REMOTE = new URL(
  "../../ui/node_modules/mcp-remote/dist/proxy.js",
  import.meta.url,
).pathname;

const claudeOriginal = '{\n  "globalShortcut": "Ctrl+Space"\n}\n';
const vscodeOriginal = `// My servers
{
  "servers": {
    // the reference server
    "everything": {
      "type": "stdio",
      "command": "node",
      "args": [${JSON.stringify(EVERYTHING)}],
    },
  },
}
`;
const codexOriginal =
  '# Codex\nmodel = "o3"\n\n[profiles.fast]\nmodel = "o4-mini"\n';

let dirs;
let app;
let files;

before(async () => {
  if (await isListening(AGENT_PORT))
    throw new Error(
      `something already listens on ${AGENT_PORT}; stop it before these tests`,
    );
  dirs = await makeAppDirs();
  // The harness gives the app (and so the agent) HOME and XDG_CONFIG_HOME of its own.
  files = {
    "claude-desktop": path.join(
      dirs.config,
      "Claude",
      "claude_desktop_config.json",
    ),
    vscode: path.join(dirs.config, "Code", "User", "mcp.json"),
    codex: path.join(dirs.home, ".codex", "config.toml"),
  };
  const originals = {
    "claude-desktop": claudeOriginal,
    vscode: vscodeOriginal,
    codex: codexOriginal,
  };
  for (const [id, file] of Object.entries(files)) {
    await mkdir(path.dirname(file), { recursive: true });
    await writeFile(file, originals[id]);
  }
  app = await launchApp({ dirs });
  await signIn(app, KEY);
});

after(async () => {
  if (app && (await app.isRunning())) await app.close();
  if (dirs) await removeAppDirs(dirs);
});

const rowOf = (id) => `${DIALOG} [data-testid="ai-client-${id}"]`;

// Clicks the element with the pointer once the dialog's scrolling body shows it.
async function clickInDialog(selector) {
  await pollUntil(
    () =>
      app.execute(
        `const found = document.querySelector(arguments[0]);
         if (!found || found.disabled) return false;
         found.scrollIntoView({ block: 'center' });
         return true;`,
        [selector],
      ),
    `${selector} to show`,
    { timeout: 15000 },
  );
  await app.click(selector);
}

async function waitForState(id, state) {
  let seen;
  await pollUntil(
    async () => {
      seen = await app.execute(
        'return document.querySelector(arguments[0])?.getAttribute("data-state") ?? null',
        [rowOf(id)],
      );
      return seen === state;
    },
    () => `${id} to be ${state}; it is ${seen}`,
    { timeout: 20000 },
  );
}

async function openDialog() {
  await app.click('button[aria-label="Account menu"]');
  await clickText(app, "[role=menu] button", "Connect an AI client");
  await pollUntil(
    () => app.execute(`return !!document.querySelector('${DIALOG}')`),
    "the dialog",
  );
}

async function closeDialog() {
  await clickInDialog(`${DIALOG} button[aria-label="Close"]`);
  await pollUntil(
    async () =>
      !(await app.execute(`return !!document.querySelector('${DIALOG}')`)),
    "the dialog to close",
  );
}

const LABELS = {
  "claude-desktop": "Claude Desktop",
  vscode: "VS Code",
  codex: "Codex CLI",
};

async function connectEach() {
  for (const [id, label] of Object.entries(LABELS)) {
    await clickInDialog(`${rowOf(id)} button[aria-label="Connect ${label}"]`);
    await waitForState(id, "connected");
  }
}

async function disconnectEachAndCompare() {
  const originals = {
    "claude-desktop": claudeOriginal,
    vscode: vscodeOriginal,
    codex: codexOriginal,
  };
  for (const [id, label] of Object.entries(LABELS)) {
    await clickInDialog(
      `${rowOf(id)} button[aria-label="Disconnect ${label}"]`,
    );
    await waitForState(id, "absent");
    assert.equal(
      await readFile(files[id], "utf8"),
      originals[id],
      `${id} given back byte for byte`,
    );
  }
}

test("at 1000x800: the three clients show installed, an imported server runs, and each client connects and disconnects", async () => {
  await resizeWindow(app, { x: 0, y: 0, width: 1000, height: 800 });
  await openDialog();
  for (const id of Object.keys(files)) await waitForState(id, "absent");
  assert.equal(
    await app.execute(
      'return document.querySelector(arguments[0])?.getAttribute("data-state")',
      [rowOf("cursor")],
    ),
    "not-installed",
  );

  await clickText(app, `${DIALOG} button`, "Import servers");
  const checkbox = `${DIALOG} [data-testid="import-vscode/everything"] input[type=checkbox]`;
  await clickInDialog(checkbox);
  await clickText(app, `${DIALOG} button`, "Import chosen");
  await app.waitFor(
    `return document.querySelector(${JSON.stringify(SERVER_CARD)})?.innerText.includes('RUNNING') ?? false`,
    { timeout: 45000 },
  );

  await connectEach();
  await saveScreenshot(app, "ai-clients-1000x800.png");
  const claude = JSON.parse(await readFile(files["claude-desktop"], "utf8"));
  assert.equal(claude.globalShortcut, "Ctrl+Space");
  const entry = claude.mcpServers.orbitdesk;
  assert.equal(entry.command, "npx");
  const vscode = await readFile(files.vscode, "utf8");
  assert.ok(vscode.startsWith("// My servers\n"), "the comments stay");
  assert.match(
    vscode,
    /"orbitdesk": \{\n\s+"type": "http",\n\s+"url": "http:\/\/127\.0\.0\.1:9528\/mcp"/,
  );
  const codex = await readFile(files.codex, "utf8");
  assert.ok(
    codex.startsWith(codexOriginal),
    "the Codex file keeps its text and gains our table",
  );
  assert.match(
    codex,
    /\[mcp_servers\.orbitdesk\]\nurl = "http:\/\/127\.0\.0\.1:9528\/mcp"\nhttp_headers = \{ Authorization = "Bearer [0-9a-f]{64}" \}\n$/,
  );
  assert.equal(
    (await stat(files.codex)).mode & 0o777,
    0o644 & ~process.umask(),
  );

  // Run the entry as Claude Desktop would: its arguments and environment as written, with npx's
  // package resolved to the copy installed beside the tests rather than fetched.
  const packageAt = entry.args.findIndex((arg) => arg.startsWith("mcp-remote@"));
  assert.equal(entry.args[packageAt], "mcp-remote@0.15.1");
  assert.equal(
    entry.args[entry.args.indexOf("--header") + 1],
    "Authorization:${AUTH_HEADER}",
  );
  const client = new Client({ name: "claude-desktop-entry", version: "1" });
  await client.connect(
    new StdioClientTransport({
      command: process.execPath,
      args: [MCP_REMOTE, ...entry.args.slice(packageAt + 1)],
      env: { PATH: process.env.PATH, HOME: dirs.home, ...entry.env },
      stderr: "ignore",
    }),
  );
  try {
    const { tools } = await client.listTools();
    assert.ok(
      tools.some((tool) => tool.name === "everything_echo"),
      JSON.stringify(tools.map((tool) => tool.name)),
    );
  } finally {
    await client.close();
  }

  await disconnectEachAndCompare();
  await closeDialog();
});

test("at 640x480: the dialog still connects and disconnects each client, and marks the imported server", async () => {
  await resizeWindow(app, { x: 0, y: 0, width: 640, height: 480 });
  await openDialog();
  for (const id of Object.keys(files)) await waitForState(id, "absent");
  await clickText(app, `${DIALOG} button`, "Import servers");
  await pollUntil(
    () =>
      app.execute(
        'return document.querySelector(arguments[0])?.textContent.includes("Installed as everything") ?? false',
        [`${DIALOG} [data-testid="import-vscode/everything"]`],
      ),
    "the imported server marked installed",
  );
  await connectEach();
  await saveScreenshot(app, "ai-clients-640x480.png");
  await disconnectEachAndCompare();
  await closeDialog();
});
