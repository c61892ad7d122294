// Who may open the link to the agent that the app starts: the app's own page, and nobody else.
// Another origin and a client without the launch token are refused at the WebSocket upgrade.
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { test } from 'node:test';

import { launchApp } from './harness.mjs';

const port = 9528;

// The HTTP status the agent answers a WebSocket upgrade with (101 when it lets the client in).
function upgradeStatus({ origin, subprotocols = [] }) {
  return new Promise((resolve, reject) => {
    const headers = {
      Connection: 'Upgrade',
      Upgrade: 'websocket',
      'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
    };
    if (origin) headers.Origin = origin;
    if (subprotocols.length > 0) headers['Sec-WebSocket-Protocol'] = subprotocols.join(', ');
    const upgrade = request({ host: '127.0.0.1', port, path: '/', headers });
    upgrade.setTimeout(5000, () => upgrade.destroy(new Error('no answer to the upgrade')));
    upgrade.once('upgrade', (response, socket) => {
      socket.destroy();
      resolve(response.statusCode);
    });
    upgrade.once('response', (response) => {
      response.resume();
      resolve(response.statusCode);
    });
    upgrade.once('error', reject);
    upgrade.end();
  });
}

// The launch token the page reads through the bridge; null when the shell gives none.
const agentToken = (app) =>
  app.executeAsync(
    `const done = arguments[0];
     const agent = window.__ORBITDESK__.agent;
     if (!agent) done(null); else agent.token().then(done, () => done(null));`,
  );

test('only the app page may open the link to the agent the app started', async () => {
  const app = await launchApp();
  try {
    assert.deepEqual(await app.invoke('start_websocket_sidecar'), {
      ok: true,
      value: port,
    });
    const token = await agentToken(app);
    const withToken = token ? ['orbitdesk', `orbitdesk-token.${token}`] : [];

    // Pages of other origins, and clients that send none, never get in, token or not.
    for (const origin of ['https://evil.example', 'http://localhost:1440', 'null', undefined]) {
      assert.equal(
        await upgradeStatus({ origin, subprotocols: withToken }),
        403,
        `origin ${origin}`,
      );
    }
    if (token) {
      // The app's origin alone is not enough: the token must come with it.
      assert.equal(await upgradeStatus({ origin: 'orbitdesk://localhost' }), 401);
      assert.equal(
        await upgradeStatus({
          origin: 'orbitdesk://localhost',
          subprotocols: ['orbitdesk-token.0'],
        }),
        401,
      );
    }
    assert.equal(
      await upgradeStatus({
        origin: 'orbitdesk://localhost',
        subprotocols: withToken,
      }),
      101,
    );

    // The page itself connects and the agent answers it.
    const pong = await app.executeAsync(`
      const done = arguments[0];
      const socket = new WebSocket('ws://localhost:${port}', ${JSON.stringify(withToken)});
      socket.onopen = () => socket.send(JSON.stringify({ jsonrpc: '2.0', id: 'p', method: 'ping' }));
      socket.onmessage = (event) => { done(JSON.parse(event.data).result?.message); socket.close(); };
      socket.onerror = () => done('error');`);
    assert.equal(pong, 'pong');

    await app.close();
    const output = (await app.readLog()) + app.stdout();
    assert.match(output, /Refused a WebSocket connection from origin "https:\/\/evil\.example"/);
    if (token) assert.equal(output.includes(token), false, 'the token reached the log');
  } finally {
    if (await app.isRunning()) await app.close();
  }
});
