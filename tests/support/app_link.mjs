// The app's side of the agent's WebSocket for scripts that start an agent by hand (no launch
// token, so the agent takes the page origin given with --allow-origin): signs in, then calls
// methods and hears events as the app does.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const WebSocket = createRequire(path.join(root, 'ui', 'package.json'))('ws');

/** Opens the link and signs in with `key`; resolves with `{ ws, call, onEvent }`. */
export function appLink(port, key, origin) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/`, { origin });
  const waiting = new Map();
  const listeners = [];
  ws.on('message', (data) => {
    const message = JSON.parse(data.toString());
    if (message.id && waiting.has(message.id)) {
      waiting.get(message.id)(message);
      waiting.delete(message.id);
    } else if (message.method === '_event') {
      for (const listener of listeners) listener(message.params);
    }
  });
  let nextId = 1;
  const call = (method, params = {}) =>
    new Promise((resolve) => {
      const id = `link-${nextId++}`;
      waiting.set(id, resolve);
      ws.send(JSON.stringify({ jsonrpc: '2.0', id, method, params }));
    });
  return new Promise((resolve, reject) => {
    ws.on('error', reject);
    ws.on('open', async () => {
      const answer = await call('login', { apiKey: key, apiUrl: 'local' });
      if (answer.result?.status !== 'success') reject(new Error(`login: ${JSON.stringify(answer)}`));
      resolve({ ws, call, onEvent: (listener) => listeners.push(listener) });
    });
  });
}

/** The MCP endpoint's URL and access token, as the signed-in app reads them. */
export async function mcpAccess(link) {
  const answer = await link.call('get_mcp_access');
  if (answer.result?.status !== 'success') throw new Error(`get_mcp_access: ${JSON.stringify(answer)}`);
  return { url: answer.result.url, token: answer.result.token };
}
