import { WebSocketServer, type WebSocket } from 'ws';
import type { RpcRequest } from '../protocol';

// Captured at load so that waiting keeps working while a test fakes the timers.
const realSetImmediate = globalThis.setImmediate;
const nowMs = () => Number(process.hrtime.bigint() / 1_000_000n);

type Reply = (response: Record<string, unknown>) => void;
type RequestHandler = (request: RpcRequest, reply: Reply, socket: WebSocket) => void;

/** A real WebSocket peer on a free local port, playing the agent's side of the link. */
export class FakeSidecar {
  readonly requests: RpcRequest[] = [];
  readonly sockets: WebSocket[] = [];
  /** The subprotocols each connection offered, or null when it sent no Sec-WebSocket-Protocol. */
  readonly offeredSubprotocols: Array<string[] | null> = [];
  connectionCount = 0;
  private handlers = new Map<string, RequestHandler>();
  private waiters: Array<() => void> = [];

  private constructor(
    private readonly server: WebSocketServer,
    readonly url: string,
  ) {
    server.on('connection', (socket, request) => {
      this.connectionCount += 1;
      const offered = request.headers['sec-websocket-protocol'];
      this.offeredSubprotocols.push(offered?.split(',').map((name) => name.trim()) ?? null);
      this.sockets.push(socket);
      socket.on('close', () => this.sockets.splice(this.sockets.indexOf(socket), 1));
      socket.on('message', (data) => {
        const request = JSON.parse(String(data)) as RpcRequest;
        this.requests.push(request);
        const reply: Reply = (response) =>
          socket.send(JSON.stringify({ jsonrpc: '2.0', id: request.id, ...response }));
        this.handlers.get(request.method)?.(request, reply, socket);
        this.wake();
      });
      this.wake();
    });
  }

  /** On a free port, or on the given one (an address that was dead until now). */
  static async start(port = 0): Promise<FakeSidecar> {
    const server = new WebSocketServer({ host: '127.0.0.1', port });
    await new Promise((resolve) => server.once('listening', resolve));
    const bound = (server.address() as { port: number }).port;
    return new FakeSidecar(server, `ws://127.0.0.1:${bound}`);
  }

  /** How the agent answers a method; unanswered methods stay pending on the client. */
  on(method: string, handler: RequestHandler): void {
    this.handlers.set(method, handler);
  }

  requestsFor(method: string): RpcRequest[] {
    return this.requests.filter((request) => request.method === method);
  }

  /** Resolves once the condition holds, re-checked after every connection or frame. */
  until(condition: () => boolean, what = 'condition'): Promise<void> {
    return eventually(condition, what, (resolve) => this.waiters.push(resolve));
  }

  pushEvent(type: string, payload: unknown): void {
    this.sendRaw(JSON.stringify({ jsonrpc: '2.0', method: '_event', params: { type, payload } }));
  }

  sendRaw(frame: string): void {
    for (const socket of this.sockets) socket.send(frame);
  }

  /** Drops every link without a closing handshake: the client sees code 1006. */
  dropConnections(): void {
    for (const socket of [...this.sockets]) socket.terminate();
  }

  closeConnections(code: number): void {
    for (const socket of [...this.sockets]) socket.close(code);
  }

  async stop(): Promise<void> {
    this.dropConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }

  private wake(): void {
    const waiters = this.waiters;
    this.waiters = [];
    for (const resolve of waiters) resolve();
  }
}

/**
 * Resolves once the condition holds; polls on real turns of the event loop, so it also works
 * while a test fakes the timers. Fails after five real seconds.
 */
export async function eventually(
  condition: () => boolean,
  what = 'condition',
  alsoWakeOn?: (resolve: () => void) => void,
): Promise<void> {
  const deadline = nowMs() + 5000;
  while (!condition()) {
    if (nowMs() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise<void>((resolve) => {
      alsoWakeOn?.(resolve);
      realSetImmediate(resolve);
    });
  }
}

/** A ws:// address on which nothing listens (the port was just released). */
export async function deadSidecarUrl(): Promise<string> {
  const probe = await FakeSidecar.start();
  const { url } = probe;
  await probe.stop();
  return url;
}
