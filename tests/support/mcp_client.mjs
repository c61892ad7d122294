// A client of the agent's MCP endpoint as AI clients speak to it: the bearer key, the session and
// protocol headers after initialize, answers as JSON or as an event stream.

/** Posts through fetch; a caller that must hold one connection passes its own `send`. */
export function postWithFetch(url) {
  return async (headers, body) => {
    const response = await fetch(url, { method: 'POST', headers, body });
    return {
      status: response.status,
      header: (name) => response.headers.get(name),
      text: await response.text(),
    };
  };
}

/**
 * Initializes a session and answers `{ initialized, headers, request(method, params) }`, where `request`
 * resolves with the JSON-RPC answer. A status other than 200 (202 for the notification) throws.
 */
export async function connectMcpClient(url, key, { name, send = postWithFetch(url) }) {
  const headers = {
    authorization: `Bearer ${key}`,
    accept: 'application/json, text/event-stream',
    'content-type': 'application/json',
  };
  let nextId = 1;
  const post = async (message) => {
    const reply = await send(headers, JSON.stringify(message));
    if (message.id === undefined) return { reply };
    if (reply.status !== 200) throw new Error(`${message.method}: ${reply.status} ${reply.text}`);
    const body = reply.header('content-type')?.startsWith('text/event-stream')
      ? reply.text
          .split('\n')
          .filter((line) => line.startsWith('data: '))
          .at(-1)
          .slice(6)
      : reply.text;
    return { reply, message: JSON.parse(body) };
  };
  const { reply, message: initialized } = await post({
    jsonrpc: '2.0',
    id: nextId++,
    method: 'initialize',
    params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name, version: '1' } },
  });
  headers['mcp-session-id'] = reply.header('mcp-session-id');
  headers['mcp-protocol-version'] = initialized.result.protocolVersion;
  const notified = await post({ jsonrpc: '2.0', method: 'notifications/initialized' });
  if (notified.reply.status !== 202)
    throw new Error(`notifications/initialized: ${notified.reply.status}`);
  return {
    initialized,
    // What later requests of the session carry, for a stream opened beside them.
    headers: { ...headers },
    request: async (method, params = {}) =>
      (await post({ jsonrpc: '2.0', id: nextId++, method, params })).message,
  };
}
