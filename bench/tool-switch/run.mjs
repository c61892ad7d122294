// Tool switch benchmark: how long a switch takes to reach an AI client. Each round the app link
// sends `update_edge_config` switching server-everything's `echo` off; timed from that message to an
// MCP client, which holds the session's GET stream open, having received
// `notifications/tools/list_changed` and a `tools/list` without `everything_echo`. Then the tool is
// switched on again (timed the same way, until the list has it back).
// Target: within 100 ms.
//
//   node bench/tool-switch/run.mjs [ROUNDS=20]   (build first; ORBITDESK_BUILD_DIR defaults to build/)
import { spawn } from "node:child_process";
import http from "node:http";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import { appLink, mcpAccess } from "../../tests/support/app_link.mjs";
import { connectMcpClient } from "../../tests/support/mcp_client.mjs";

const root = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../..",
);
const uiRequire = createRequire(path.join(root, "ui", "package.json"));
const everything = uiRequire.resolve(
  "@modelcontextprotocol/server-everything/dist/index.js",
);
const buildDir = path.resolve(root, process.env.ORBITDESK_BUILD_DIR ?? "build");
const agentPath = path.join(buildDir, "orbitdesk-edge-sidecar");
const [ROUNDS = 20] = process.argv.slice(2).map(Number);
const ORIGIN = "http://localhost";
const TARGET_MS = 100;

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function startAgent(dataDir, keysFile) {
  return new Promise((resolve, reject) => {
    const agent = spawn(
      agentPath,
      [
        "--port",
        "0",
        "--data-dir",
        dataDir,
        "--keys-file",
        keysFile,
        "--allow-origin",
        ORIGIN,
      ],
      { stdio: ["ignore", "pipe", "ignore"] },
    );
    let output = "";
    agent.stdout.on("data", (chunk) => {
      output += chunk;
      const match = /listening on 127\.0\.0\.1:(\d+)/.exec(output);
      if (match) resolve({ agent, port: Number(match[1]) });
    });
    agent.on("exit", (code) => reject(new Error(`agent exited with ${code}`)));
  });
}

// The session's GET stream; `next()` resolves with its next JSON-RPC message.
function openStream(url, headers) {
  const queued = [];
  const waiting = [];
  let buffer = "";
  return new Promise((resolve, reject) => {
    const request = http.request(
      url,
      { method: "GET", headers: { ...headers, accept: "text/event-stream" } },
      (response) => {
        if (response.statusCode !== 200)
          reject(new Error(`GET stream: ${response.statusCode}`));
        response.setEncoding("utf8");
        response.on("data", (chunk) => {
          buffer += chunk;
          let end;
          while ((end = buffer.indexOf("\n\n")) >= 0) {
            const event = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            const data = event
              .split("\n")
              .filter((line) => line.startsWith("data: "))
              .map((line) => line.slice(6))
              .join("\n");
            if (!data) continue;
            const message = JSON.parse(data);
            if (waiting.length) waiting.shift()(message);
            else queued.push(message);
          }
        });
        resolve({
          request,
          next: () =>
            queued.length
              ? Promise.resolve(queued.shift())
              : new Promise((r) => waiting.push(r)),
        });
      },
    );
    request.on("error", reject);
    request.end();
  });
}

async function main() {
  const dataDir = mkdtempSync(path.join(tmpdir(), "tool-switch-bench-"));
  const keysFile = path.join(dataDir, "keys.json");
  const key = "bench-key-0123456789";
  writeFileSync(keysFile, JSON.stringify({ [key]: "Bench" }));
  const { agent, port } = await startAgent(
    path.join(dataDir, "data"),
    keysFile,
  );
  try {
    const app = await appLink(port, key, ORIGIN);
    const running = new Promise((resolve) =>
      app.onEvent((event) => {
        if (
          event.type === "edge:config_update" &&
          event.payload.installedMCPs?.everything?.status === "RUNNING"
        )
          resolve();
      }),
    );
    const entry = {
      serverId: "everything",
      id: "everything",
      status: "INSTALLING",
    };
    await app.call("update_edge_config", {
      installedMCPs: { everything: entry },
      mcp_json: {
        mcpServers: {
          everything: { command: process.execPath, args: [everything] },
        },
      },
    });
    await running;

    const { url, token } = await mcpAccess(app);
    const client = await connectMcpClient(url, token, {
      name: "tool-switch-bench",
    });
    const stream = await openStream(url, client.headers);
    const listsEcho = async () =>
      (await client.request("tools/list")).result.tools.some(
        (tool) => tool.name === "everything_echo",
      );

    // Sends the switch, then waits for list_changed and a list that shows it.
    const timeSwitch = async (off) => {
      const started = performance.now();
      app
        .call("update_edge_config", {
          installedMCPs: {
            everything: { ...entry, disabledTools: off ? ["echo"] : [] },
          },
        })
        .then(() => storedTimes.push(performance.now() - started));
      for (;;) {
        const message = await stream.next();
        if (message.method !== "notifications/tools/list_changed") continue;
        if ((await listsEcho()) !== off) return performance.now() - started;
      }
    };

    const storedTimes = [];
    const offTimes = [];
    const onTimes = [];
    for (let round = 0; round < ROUNDS; round++) {
      offTimes.push(await timeSwitch(true));
      onTimes.push(await timeSwitch(false));
    }
    const figures = (times) =>
      `median ${median(times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms`;
    console.log(
      `echo switched off -> client sees list_changed and a list without it (${ROUNDS} rounds): ${figures(offTimes)}`,
    );
    console.log(
      `echo switched on  -> client sees list_changed and a list with it    (${ROUNDS} rounds): ${figures(onTimes)}`,
    );
    console.log(
      `update_edge_config answered (stored, ${storedTimes.length} updates): ${figures(storedTimes)}`,
    );
    console.log(
      `target: within ${TARGET_MS} ms: ${Math.max(...offTimes, ...onTimes) <= TARGET_MS ? "met" : "NOT met"} (max)`,
    );
    stream.request.destroy();
    app.ws.close();
  } finally {
    agent.kill("SIGTERM");
    await new Promise((resolve) => agent.on("exit", resolve));
    rmSync(dataDir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
