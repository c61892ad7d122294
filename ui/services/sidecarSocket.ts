import { createLogger } from './logger';
import {
  DEFAULT_SIDECAR_URL,
  EVENT_METHOD,
  JSONRPC_VERSION,
  type MethodName,
  type MethodParams,
  type MethodResults,
  type RpcRequest,
} from './protocol';
import { maskKeyFieldsInText } from './secrets';
import { connectFailed, connectionClosed, requestTimedOut } from './sidecarErrors';
import { SlicedRunner } from './slicedRunner';

const log = createLogger('python-service');

export const CONNECT_POLL_INTERVAL_MS = 100;
export const REQUEST_TIMEOUT_MS = 10_000;
export const BASE_RECONNECT_DELAY_MS = 1000;
export const RECONNECT_BACKOFF_FACTOR = 1.5;
export const MAX_RECONNECT_DELAY_MS = 30_000;
export const MAX_RECONNECT_ATTEMPTS = 10;
export const NORMAL_CLOSURE_CODE = 1000;
const RAW_EXCERPT_LIMIT = 400;
const LONG_FRAME_LENGTH = 200;
const FRAME_EDGE_LENGTH = 100;
// How long one task of the page spends on the agent's messages before it lets the page go on.
const MESSAGE_SLICE_MS = 8;

/** What the connection hands upwards: pushed events, and the signal that a lost link is back. */
export interface SidecarSocketHost {
  handlePythonEvent(event: unknown): void;
  reinitialize(): Promise<void>;
}

interface PendingRequest {
  resolve: (result: unknown) => void;
  reject: (failure: unknown) => void;
  timer: ReturnType<typeof setTimeout>;
  socket: WebSocket | null;
}

export interface SidecarSocketOptions {
  host: SidecarSocketHost;
  /** Where requests connect on demand; the agent's fixed local address unless overridden. */
  defaultUrl?: string;
  /** The subprotocols to offer, asked before every connection (they may carry a secret). */
  subprotocols?: () => Promise<string[]>;
}

function rawExcerpt(data: unknown): string {
  if (typeof data !== 'string') return '[binary data]';
  const excerpt =
    data.length <= RAW_EXCERPT_LIMIT ? data : `${data.slice(0, RAW_EXCERPT_LIMIT)}...`;
  return maskKeyFieldsInText(excerpt);
}

/**
 * The one WebSocket link to the local agent: request/response matching by id, time-outs,
 * reconnection with back-off after an unexpected close, and the orderly close.
 */
export class SidecarSocket {
  ws: WebSocket | null = null;
  connected = false;
  connecting = false;
  readonly pendingRequests = new Map<string, PendingRequest>();
  reconnectAttempts = 0;
  readonly maxReconnectAttempts = MAX_RECONNECT_ATTEMPTS;
  reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  readonly reconnectDelay = BASE_RECONNECT_DELAY_MS;
  readonly defaultUrl: string;
  lastUrl: string;

  private readonly host: SidecarSocketHost;
  private readonly subprotocols: (() => Promise<string[]>) | undefined;
  // Sockets closed on purpose: their close, whatever its code, must not start a reconnection.
  private readonly abandoned = new WeakSet<WebSocket>();
  // Messages, then the close that follows them, in the order they came.
  private readonly inbox = new SlicedRunner(MESSAGE_SLICE_MS);

  constructor(options: SidecarSocketOptions) {
    this.host = options.host;
    this.subprotocols = options.subprotocols;
    this.defaultUrl = options.defaultUrl ?? DEFAULT_SIDECAR_URL;
    this.lastUrl = this.defaultUrl;
  }

  /** Opens the link; answers whether it is open. Never rejects. */
  connect(url: string = this.defaultUrl): Promise<boolean> {
    if (this.connected) return Promise.resolve(true);
    if (this.connecting) return this.waitForAttemptUnderWay();

    this.connecting = true;
    this.lastUrl = url;
    if (!this.subprotocols) return this.open(url, []);
    return this.subprotocols().then(
      (protocols) => this.open(url, protocols),
      () => this.open(url, []),
    );
  }

  private open(url: string, protocols: string[]): Promise<boolean> {
    // A disconnect while the subprotocols were being fetched ends this attempt.
    if (!this.connecting) return Promise.resolve(false);
    let socket: WebSocket;
    try {
      socket = protocols.length > 0 ? new WebSocket(url, protocols) : new WebSocket(url);
    } catch (failure) {
      log.error('Failed to connect to WebSocket sidecar:', failure);
      this.connecting = false;
      this.scheduleReconnect();
      return Promise.resolve(false);
    }
    this.ws = socket;

    return new Promise<boolean>((answer) => {
      socket.onopen = () => {
        log.info('Connected to WebSocket sidecar');
        this.connected = true;
        this.connecting = false;
        this.reconnectAttempts = 0;
        answer(true);
      };
      socket.onerror = (event) => {
        log.error('WebSocket error:', event);
        if (this.ws === socket) this.connecting = false;
        answer(false);
      };
      socket.onclose = (event) =>
        this.inbox.run(() => {
          this.handleClose(socket, event.code);
          answer(false);
        });
      socket.onmessage = (event) => this.inbox.run(() => this.handleMessage(event.data));
    });
  }

  /**
   * Sends one request and resolves with its result; rejects with a failure or the error response.
   * `timeoutMs` is for requests the agent itself bounds by a longer limit (a tool call).
   */
  async callPython<M extends MethodName>(
    method: M,
    params: MethodParams[M],
    timeoutMs = REQUEST_TIMEOUT_MS,
  ): Promise<MethodResults[M]> {
    if (!this.connected && !(await this.connect())) throw connectFailed();

    return new Promise<MethodResults[M]>((resolve, reject) => {
      let id: string | null = null;
      try {
        id = this.newRequestId();
        const requestId = id;
        const request: RpcRequest = { jsonrpc: JSONRPC_VERSION, id: requestId, method, params };
        const timer = setTimeout(() => {
          this.pendingRequests.delete(requestId);
          reject(requestTimedOut(method));
        }, timeoutMs);
        const socket = this.ws;
        this.pendingRequests.set(requestId, {
          resolve: resolve as (result: unknown) => void,
          reject,
          timer,
          socket,
        });
        // Without a socket nothing is sent and the request ends by its time-out.
        socket?.send(JSON.stringify(request));
      } catch (failure) {
        if (id !== null) this.forgetPending(id);
        reject(failure);
      }
    });
  }

  /** Plans the next reconnection attempt, with a delay growing 1.5 times per attempt. */
  scheduleReconnect(): void {
    if (this.reconnectTimer !== null) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    if (this.reconnectAttempts >= this.maxReconnectAttempts) {
      log.warn(`Maximum reconnection attempts (${this.maxReconnectAttempts}) reached. Giving up.`);
      return;
    }
    const delay = Math.min(
      this.reconnectDelay * RECONNECT_BACKOFF_FACTOR ** this.reconnectAttempts,
      MAX_RECONNECT_DELAY_MS,
    );
    this.reconnectAttempts += 1;
    log.info(
      `Scheduling reconnection attempt ${this.reconnectAttempts} in ${delay / 1000} seconds...`,
    );
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      void this.attemptReconnect();
    }, delay);
  }

  /** Closes the link on purpose; no reconnection follows. */
  disconnect(): void {
    if (this.reconnectTimer !== null) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    const socket = this.ws;
    this.ws = null;
    if (socket) {
      this.abandoned.add(socket);
      socket.close(NORMAL_CLOSURE_CODE, 'Normal closure');
    }
    this.connected = false;
    this.connecting = false;
    this.reconnectAttempts = 0;
  }

  private async attemptReconnect(): Promise<void> {
    log.info(`Attempting to reconnect (${this.reconnectAttempts}/${this.maxReconnectAttempts})...`);
    try {
      if (await this.connect(this.lastUrl)) await this.host.reinitialize();
    } catch (failure) {
      log.error('Reconnection attempt failed:', failure);
    }
  }

  private waitForAttemptUnderWay(): Promise<boolean> {
    return new Promise((answer) => {
      const poll = setInterval(() => {
        if (this.connected) {
          clearInterval(poll);
          answer(true);
        } else if (!this.connecting) {
          clearInterval(poll);
          answer(false);
        }
      }, CONNECT_POLL_INTERVAL_MS);
    });
  }

  private handleClose(socket: WebSocket, code: number): void {
    log.info(`Disconnected from WebSocket sidecar (code: ${code})`);
    // A socket that was already replaced must not disturb the state of its successor.
    const isCurrent = this.ws === socket;
    if (isCurrent) {
      this.ws = null;
      this.connected = false;
      this.connecting = false;
    }
    for (const [id, pending] of this.pendingRequests) {
      if (pending.socket !== socket && pending.socket !== null) continue;
      clearTimeout(pending.timer);
      this.pendingRequests.delete(id);
      pending.reject(connectionClosed());
    }
    const linkStillWanted = isCurrent || (!this.connected && !this.connecting);
    if (code !== NORMAL_CLOSURE_CODE && !this.abandoned.has(socket) && linkStillWanted) {
      this.scheduleReconnect();
    }
  }

  private handleMessage(data: unknown): void {
    try {
      const message = JSON.parse(data as string);
      const id = message.id;
      if (id !== undefined && id !== null && id !== '') {
        const pending = this.pendingRequests.get(id);
        // A response nobody waits for any more (timed out, or never sent) is dropped quietly.
        if (!pending) return;
        clearTimeout(pending.timer);
        this.pendingRequests.delete(id);
        if (message.error) pending.reject(message.error);
        else pending.resolve(message.result);
      } else if (message.method === EVENT_METHOD) {
        this.host.handlePythonEvent(message.params);
      }
    } catch (failure) {
      log.error(`Error processing WebSocket message: ${failure}. Raw message: ${rawExcerpt(data)}`);
      if (typeof data === 'string' && data.length > LONG_FRAME_LENGTH) {
        log.error(`Message start: ${maskKeyFieldsInText(data.slice(0, FRAME_EDGE_LENGTH))}`);
        log.error(`Message end: ${maskKeyFieldsInText(data.slice(-FRAME_EDGE_LENGTH))}`);
      }
    }
  }

  private newRequestId(): string {
    let id: string;
    do {
      id = `${Date.now()}${Math.random().toString(36).substring(2, 9)}`;
    } while (this.pendingRequests.has(id));
    return id;
  }

  private forgetPending(id: string): void {
    const pending = this.pendingRequests.get(id);
    if (!pending) return;
    clearTimeout(pending.timer);
    this.pendingRequests.delete(id);
  }
}
