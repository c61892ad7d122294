import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PythonServiceClient } from './pythonService';
import { SidecarSocket } from './sidecarSocket';
import { captureConsole } from './testing/consoleCapture';
import { installFakeShell, removeFakeShell } from './testing/fakeShell';
import { deadSidecarUrl, eventually, FakeSidecar } from './testing/fakeSidecar';

// Timers only: real sockets keep running on the real event loop meanwhile.
const fakeTimers = () =>
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
  });

let sidecar: FakeSidecar;
let service: PythonServiceClient;
let output: ReturnType<typeof captureConsole>;

beforeEach(async () => {
  output = captureConsole();
  sidecar = await FakeSidecar.start();
  service = new PythonServiceClient({ url: sidecar.url });
});

afterEach(async () => {
  service.socket.disconnect();
  vi.useRealTimers();
  vi.restoreAllMocks();
  await sidecar.stop();
});

async function connectedService(): Promise<PythonServiceClient> {
  await service.initialize();
  expect(service.socket.connected).toBe(true);
  return service;
}

describe('requests', () => {
  it('takes only the methods of the protocol, each with its own parameters', async () => {
    await connectedService();
    // The type checker rejects both calls below; at run time they go out unchanged.
    const misuse = [
      // @ts-expect-error a misspelt method
      service.callPython('update_edge_confg', { name: 'x' }),
      // @ts-expect-error the parameters of another method
      service.callPython('login', { configPath: '/x' }),
    ];
    await sidecar.until(() => sidecar.requests.length === 2, 'both requests');
    expect(sidecar.requests.map((request) => request.method)).toEqual([
      'update_edge_confg',
      'login',
    ]);
    service.socket.disconnect();
    for (const call of misuse) await expect(call).rejects.toThrow('WebSocket connection closed');
  });

  it('sends a JSON-RPC request with a string id and resolves with the result', async () => {
    sidecar.on('ping', (request, reply) => reply({ result: { echoed: request.params } }));
    await connectedService();

    await expect(service.ping({ n: 1 })).resolves.toEqual({ echoed: { n: 1 } });

    const [request] = sidecar.requestsFor('ping');
    expect(request).toEqual({
      jsonrpc: '2.0',
      id: expect.any(String),
      method: 'ping',
      params: { n: 1 },
    });
    expect(request.id).toMatch(/^\d{13}[0-9a-z]{1,7}$/);
  });

  it('sends an empty params object when no configuration path is given', async () => {
    sidecar.on('refresh_mcp_config', (_request, reply) => reply({ result: 'ok' }));
    await connectedService();
    await service.refreshMCPConfig();
    expect(sidecar.requestsFor('refresh_mcp_config')[0].params).toEqual({});
  });

  it('matches responses by id, whatever their order', async () => {
    const held: Array<() => void> = [];
    sidecar.on('ping', (request, reply) => held.push(() => reply({ result: request.params })));
    await connectedService();

    const first = service.ping({ n: 1 });
    const second = service.ping({ n: 2 });
    await sidecar.until(() => held.length === 2, 'two requests');
    held[1]();
    held[0]();
    await expect(first).resolves.toEqual({ n: 1 });
    await expect(second).resolves.toEqual({ n: 2 });
  });

  it('times out a request whose response carries the id as a number', async () => {
    sidecar.on('ping', (request, _reply, socket) =>
      socket.send(
        JSON.stringify({ jsonrpc: '2.0', id: Number(request.id.slice(0, 13)), result: 1 }),
      ),
    );
    await connectedService();
    fakeTimers();

    const outcome = service.ping().catch((failure: Error) => failure);
    await sidecar.until(() => sidecar.requestsFor('ping').length === 1, 'the request');
    vi.advanceTimersByTime(9_999);
    expect(service.socket.pendingRequests.size).toBe(1);
    vi.advanceTimersByTime(1);

    expect(await outcome).toMatchObject({ message: 'Request timed out: ping' });
    expect(service.socket.pendingRequests.size).toBe(0);
  });

  it('rejects with the error object itself when a response has both error and result', async () => {
    const error = { code: -32000, message: 'boom' };
    sidecar.on('ping', (_request, reply) => reply({ error, result: { ignored: true } }));
    await connectedService();

    const failure = await service.ping().catch((reason: unknown) => reason);
    expect(failure).toEqual(error);
    expect(failure).not.toBeInstanceOf(Error);
    expect(output.texts('error')).toContain(
      '[ERROR] [python-service] Error calling Python function ping:',
    );
  });

  it('drops a response that arrives after its time-out without a log line', async () => {
    let lateReply: (() => void) | null = null;
    sidecar.on('ping', (_request, reply) => {
      lateReply = () => reply({ result: 'late' });
    });
    const seen: unknown[] = [];
    service.addEventListener('marker', (event) => seen.push(event.payload));
    await connectedService();
    fakeTimers();

    const outcome = service.ping().catch((failure: Error) => failure.message);
    await sidecar.until(() => lateReply !== null, 'the request');
    vi.advanceTimersByTime(10_000);
    expect(await outcome).toBe('Request timed out: ping');

    const linesBefore = output.lines.length;
    lateReply!();
    sidecar.pushEvent('marker', 'after'); // frames arrive in order: once this is seen, so was the reply
    await eventually(() => seen.length === 1, 'the marker event');
    const newLines = output.texts().slice(linesBefore);
    expect(newLines).toEqual(['[INFO] [python-service] PE: marker']);
  });

  it('fails every pending request at once when the link closes', async () => {
    await connectedService();
    fakeTimers();

    const pending = [service.ping({ n: 1 }), service.ping({ n: 2 })].map((request) =>
      request.catch((failure: Error) => failure.message),
    );
    await sidecar.until(() => sidecar.requestsFor('ping').length === 2, 'two requests');
    sidecar.dropConnections();

    // No timer has moved: the failures come from the close itself.
    expect(await Promise.all(pending)).toEqual([
      'WebSocket connection closed',
      'WebSocket connection closed',
    ]);
    expect(service.socket.pendingRequests.size).toBe(0);
  });

  it('fails with "Failed to connect to WebSocket sidecar" when nothing listens', async () => {
    const offline = new PythonServiceClient({ url: await deadSidecarUrl() });
    await offline.initialize();
    expect(output.texts('warn')).toContain(
      '[WARN] [python-service] Could not connect to WebSocket sidecar. Make sure it is running.',
    );
    await expect(offline.ping()).rejects.toThrow('Failed to connect to WebSocket sidecar');
    // Both failed sockets scheduled a reconnection; the later schedule replaced the first.
    await eventually(() => offline.socket.reconnectAttempts === 2, 'the second schedule');
    expect(output.texts('info').filter((text) => text.includes('Scheduling'))).toEqual([
      '[INFO] [python-service] Scheduling reconnection attempt 1 in 1 seconds...',
      '[INFO] [python-service] Scheduling reconnection attempt 2 in 1.5 seconds...',
    ]);
    offline.socket.disconnect();
  });

  it('refuses requests before initialize', async () => {
    await expect(service.ping()).rejects.toThrow('Python service not initialized');
    expect(sidecar.connectionCount).toBe(0);
  });
});

describe('launch token', () => {
  const TOKEN = '9f8e7d6c5b4a39281706f5e4d3c2b1a0';

  afterEach(removeFakeShell);

  it('inside the shell offers the agent subprotocol and the token, and never logs the token', async () => {
    installFakeShell({ start_websocket_sidecar: () => 9528 }, TOKEN);
    sidecar.on('login', (_request, reply) =>
      reply({ result: { status: 'success', message: 'ok' } }),
    );
    await connectedService();
    await service.login({ apiKey: 'k', apiUrl: 'h' });
    expect(sidecar.offeredSubprotocols).toEqual([['orbitdesk', `orbitdesk-token.${TOKEN}`]]);
    expect(service.socket.ws?.protocol).toBe('orbitdesk');

    // A reconnection asks again and presents the token again.
    sidecar.dropConnections();
    await sidecar.until(() => sidecar.connectionCount === 2, 'the reconnection');
    expect(sidecar.offeredSubprotocols[1]).toEqual(['orbitdesk', `orbitdesk-token.${TOKEN}`]);
    expect(output.fullOutput()).not.toContain(TOKEN);
  });

  it('offers no subprotocol when the shell started no agent or in a browser', async () => {
    installFakeShell({ start_websocket_sidecar: () => null }, null);
    await connectedService();
    removeFakeShell();
    service.socket.disconnect();
    await service.socket.connect();
    expect(sidecar.offeredSubprotocols).toEqual([null, null]);
  });
});

describe('connection', () => {
  it('opens one socket for two concurrent connect calls', async () => {
    const answers = await Promise.all([service.socket.connect(), service.socket.connect()]);
    expect(answers).toEqual([true, true]);
    await sidecar.until(() => sidecar.connectionCount >= 1, 'a connection');
    expect(sidecar.connectionCount).toBe(1);
  });

  it('reconnects after an abnormal close (1006) and signs in again with the kept credentials', async () => {
    sidecar.on('login', (_request, reply) =>
      reply({ result: { status: 'ok', message: 'queued' } }),
    );
    await connectedService();
    const credentials = { apiKey: 'orbit-key-123456789', apiUrl: 'api.example.test' };
    await service.login(credentials);
    fakeTimers();

    sidecar.dropConnections();
    await eventually(() => service.socket.reconnectTimer !== null, 'a scheduled reconnection');
    expect(output.texts('info')).toContain(
      '[INFO] [python-service] Scheduling reconnection attempt 1 in 1 seconds...',
    );
    vi.advanceTimersByTime(999);
    expect(sidecar.connectionCount).toBe(1);
    vi.advanceTimersByTime(1);

    await sidecar.until(() => sidecar.requestsFor('login').length === 2, 'the second login');
    expect(sidecar.connectionCount).toBe(2);
    expect(sidecar.requestsFor('login')[1].params).toEqual(credentials);
    await eventually(
      () =>
        output
          .texts('info')
          .includes('[INFO] [python-service] Python service reinitialized after reconnection'),
      'the reinitialize line',
    );
    expect(service.socket.reconnectAttempts).toBe(0);
  });

  it.each([
    ['an orderly disconnect', (s: PythonServiceClient) => s.socket.disconnect()],
    ['the agent closing with 1000', () => sidecar.closeConnections(1000)],
  ])('does not reconnect after %s', async (_name, close) => {
    await connectedService();
    fakeTimers();

    close(service);
    await eventually(() => !service.socket.connected && service.socket.ws === null, 'the close');
    await eventually(
      () =>
        output
          .texts('info')
          .some((text) => text.includes('Disconnected from WebSocket sidecar (code: 1000)')),
      'the close line',
    );
    expect(service.socket.reconnectTimer).toBeNull();
    vi.advanceTimersByTime(60_000);
    expect(output.texts('info').filter((text) => text.includes('reconnect'))).toEqual([]);
    expect(sidecar.connectionCount).toBe(1);
  });

  it('keeps a reopened link when the close of the socket it replaced arrives late', async () => {
    sidecar.on('ping', (_request, reply) => reply({ result: 'pong' }));
    await connectedService();

    service.socket.disconnect();
    await expect(service.socket.connect()).resolves.toBe(true);
    await eventually(
      () => output.texts('info').some((text) => text.includes('(code: 1000)')),
      'the close of the first socket',
    );

    expect(service.socket.connected).toBe(true);
    await expect(service.ping()).resolves.toBe('pong');
    expect(sidecar.connectionCount).toBe(2);
    expect(service.socket.reconnectTimer).toBeNull();
  });

  it('backs off 1, 1.5, 2.25 … 30 s over ten attempts, then gives up', () => {
    fakeTimers();
    const host = { handlePythonEvent: vi.fn(), reinitialize: vi.fn(async () => {}) };
    // An unusable address fails every attempt at once, so only the schedule is exercised.
    const socket = new SidecarSocket({ host, defaultUrl: 'not a websocket url' });
    const attempts = () =>
      output.texts('info').filter((text) => text.includes('Attempting to reconnect'));

    void socket.connect();
    const expected = [1, 1.5, 2.25, 3.375, 5.0625, 7.59375, 11.390625, 17.0859375, 25.62890625, 30];
    expected.forEach((seconds, index) => {
      const attempt = index + 1;
      expect(output.texts('info')).toContain(
        `[INFO] [python-service] Scheduling reconnection attempt ${attempt} in ${seconds} seconds...`,
      );
      // Timers run on whole milliseconds, as in the browser.
      vi.advanceTimersByTime(Math.floor(seconds * 1000) - 1);
      expect(attempts()).toHaveLength(index);
      vi.advanceTimersByTime(1);
      expect(attempts().at(-1)).toBe(
        `[INFO] [python-service] Attempting to reconnect (${attempt}/10)...`,
      );
    });

    expect(output.texts('warn')).toEqual([
      '[WARN] [python-service] Maximum reconnection attempts (10) reached. Giving up.',
    ]);
    vi.advanceTimersByTime(10 * 60_000);
    expect(attempts()).toHaveLength(10);
    expect(socket.reconnectTimer).toBeNull();
    expect(host.reinitialize).not.toHaveBeenCalled();
  });
});

describe('events and frames', () => {
  it('delivers each event to the listeners registered when it arrived, even if one throws', async () => {
    await connectedService();
    const calls: string[] = [];
    const removeSelf = service.addEventListener('mcp_log', () => {
      calls.push('remover');
      removeSelf();
      removeSteady(); // still gets this event, not the next one
    });
    service.addEventListener('mcp_log', () => {
      calls.push('throwing');
      throw new Error('listener fault');
    });
    const removeSteady = service.addEventListener('mcp_log', () => calls.push('steady'));
    service.onAny((event) => calls.push(`any:${event.type}`));

    sidecar.pushEvent('mcp_log', { message: 'one' });
    sidecar.pushEvent('mcp_log', { message: 'two' });
    await eventually(
      () => calls.filter((call) => call === 'any:mcp_log').length === 2,
      'both events',
    );

    expect(calls).toEqual([
      'remover',
      'throwing',
      'steady',
      'any:mcp_log',
      'throwing',
      'any:mcp_log',
    ]);
    expect(output.texts('error')).toEqual([
      '[ERROR] [python-service] Error in event listener for mcp_log:',
      '[ERROR] [python-service] Error in event listener for mcp_log:',
    ]);
  });

  it('does not log "file_sync" events but logs every other type with its payload', async () => {
    await connectedService();
    const wildcard: string[] = [];
    service.onAny((event) => wildcard.push(event.type));

    sidecar.pushEvent('file_sync', { path: '/tmp/x' });
    sidecar.pushEvent('something_new', { n: 1 });
    await eventually(() => wildcard.length === 2, 'both events');

    const pe = output.lines.filter((line) => line.text.includes('PE:'));
    expect(pe.map((line) => [line.text, line.args[1]])).toEqual([
      ['[INFO] [python-service] PE: something_new', { n: 1 }],
    ]);
    expect(wildcard).toEqual(['file_sync', 'something_new']);
  });

  it('logs an event message without params as a processing error and drops it', async () => {
    await connectedService();
    const wildcard = vi.fn();
    service.onAny(wildcard);
    sidecar.sendRaw(JSON.stringify({ jsonrpc: '2.0', method: '_event' }));
    await eventually(() => output.texts('error').length === 1, 'the error line');
    expect(output.texts('error')[0]).toBe(
      '[ERROR] [python-service] Error processing python event:',
    );
    expect(wildcard).not.toHaveBeenCalled();
  });

  it('logs a long malformed frame with its excerpt, start and end, and keeps the link', async () => {
    sidecar.on('ping', (_request, reply) => reply({ result: 'still here' }));
    await connectedService();
    const frame = `${'a'.repeat(100)}${'m'.repeat(800)}${'z'.repeat(100)}`;

    sidecar.sendRaw(frame);
    await eventually(() => output.texts('error').length === 3, 'three error lines');

    const [excerpt, start, end] = output.texts('error');
    expect(excerpt).toMatch(
      /^\[ERROR\] \[python-service\] Error processing WebSocket message: SyntaxError: .*\. Raw message: /,
    );
    expect(excerpt.endsWith(`Raw message: ${frame.slice(0, 400)}...`)).toBe(true);
    expect(start).toBe(`[ERROR] [python-service] Message start: ${'a'.repeat(100)}`);
    expect(end).toBe(`[ERROR] [python-service] Message end: ${'z'.repeat(100)}`);
    await expect(service.ping()).resolves.toBe('still here');
  });

  it('shortens API keys in the excerpt of a malformed frame', async () => {
    await connectedService();
    sidecar.sendRaw(
      '{"method":"_event","params":{"type":"auth_success","payload":{"apiKey":"abcdefgh-rest-of-key"',
    );
    await eventually(() => output.texts('error').length === 1, 'the error line');
    expect(output.texts('error')[0]).toContain('"apiKey":"abcdefgh..."');
    expect(output.fullOutput()).not.toContain('rest-of-key');
  });

  it('logs a short malformed frame whole, without start and end lines', async () => {
    await connectedService();
    sidecar.sendRaw('{not json');
    await eventually(() => output.texts('error').length === 1, 'the error line');
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(output.texts('error')).toHaveLength(1);
    expect(output.texts('error')[0].endsWith('Raw message: {not json')).toBe(true);
  });
});
