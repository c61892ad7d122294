import { createLogger, masked } from './logger';
import {
  agentSubprotocols,
  ANY_EVENT,
  DEFAULT_SIDECAR_URL,
  type LoginParams,
  type LoginResult,
  type MethodName,
  type MethodParams,
  type MethodResults,
  type SidecarEvent,
} from './protocol';
import { connectFailed, notInitialized } from './sidecarErrors';
import { SidecarSocket, type SidecarSocketHost } from './sidecarSocket';
import { ShellBridge } from './shellBridge';

const log = createLogger('python-service');

export type SidecarEventListener<T extends string = string> = (event: SidecarEvent<T>) => void;

export interface PythonServiceOptions {
  /** The agent's address; the fixed local port unless a build or a test says otherwise. */
  url?: string;
}

/**
 * The facade the stores and screens use to reach the local agent: starts it through the shell
 * before the first connection, keeps the last sign-in so a restored link is signed in again, and
 * fans pushed events out to listeners by type.
 */
export class PythonServiceClient implements SidecarSocketHost {
  initialized = false;
  readonly eventListeners = new Map<string, Set<SidecarEventListener>>();
  credentials: LoginParams | null = null;
  readonly nonverbose_types: ReadonlySet<string> = new Set(['file_sync']);
  readonly socket: SidecarSocket;

  private initializing: Promise<void> | null = null;

  constructor(options: PythonServiceOptions = {}) {
    this.socket = new SidecarSocket({
      host: this,
      defaultUrl: options.url,
      // Inside the shell the agent only lets in a page that presents its launch token.
      subprotocols: async () => agentSubprotocols(await ShellBridge.getAgentToken()),
    });
  }

  /** First call: has the shell start the agent, then connects. Concurrent calls share that run. */
  initialize(): Promise<void> {
    if (this.initialized) return Promise.resolve();
    this.initializing ??= this.runInitialize().finally(() => {
      this.initializing = null;
    });
    return this.initializing;
  }

  async reinitialize(): Promise<void> {
    if (!this.initialized) return this.initialize();
    try {
      if (this.credentials) await this.login(this.credentials);
      log.info('Python service reinitialized after reconnection');
    } catch (failure) {
      log.error('Failed to reinitialize Python service:', failure);
      throw failure;
    }
  }

  async callPython<M extends MethodName>(
    method: M,
    params: MethodParams[M],
    timeoutMs?: number,
  ): Promise<MethodResults[M]> {
    if (!this.initialized) throw notInitialized();
    try {
      return await this.socket.callPython(method, params, timeoutMs);
    } catch (failure) {
      log.error(`Error calling Python function ${method}:`, failure);
      throw failure;
    }
  }

  ping(params: Record<string, unknown> = {}): Promise<unknown> {
    return this.callPython('ping', params);
  }

  /** Remembers the credentials (kept for re-sign-in after a reconnection), then sends "login". */
  login(credentials: LoginParams): Promise<LoginResult> {
    this.credentials = credentials;
    return this.callPython('login', credentials);
  }

  /** After a sign-out a restored link must not sign the user in again with the old key. */
  forgetCredentials(): void {
    this.credentials = null;
  }

  refreshMCPConfig(configPath?: string): Promise<unknown> {
    return this.callPython('refresh_mcp_config', { configPath });
  }

  /** Registers a listener for one event type (or "*" for all); returns its removal. */
  addEventListener<T extends string>(type: T, listener: SidecarEventListener<T>): () => void {
    const generic = listener as unknown as SidecarEventListener;
    let listeners = this.eventListeners.get(type);
    if (!listeners) {
      listeners = new Set();
      this.eventListeners.set(type, listeners);
    }
    listeners.add(generic);
    return () => {
      const current = this.eventListeners.get(type);
      if (!current) return;
      current.delete(generic);
      if (current.size === 0) this.eventListeners.delete(type);
    };
  }

  onAny(listener: SidecarEventListener): () => void {
    return this.addEventListener(ANY_EVENT, listener);
  }

  handlePythonEvent(event: unknown): void {
    try {
      const record = event as SidecarEvent;
      const { type, payload } = record;
      if (!this.nonverbose_types.has(type)) log.info(`PE: ${type}`, masked(payload));
      if (type !== ANY_EVENT) {
        this.notify(type, record, (failure) =>
          log.error(`Error in event listener for ${type}:`, failure),
        );
      }
      this.notify(ANY_EVENT, record, (failure) =>
        log.error('Error in wildcard event listener:', failure),
      );
    } catch (failure) {
      log.error('Error processing python event:', failure, event);
    }
  }

  /** Outside the shell the link is closed; inside it the link lives as long as the page. */
  cleanup(): void {
    if (!ShellBridge.isShellPresent()) this.socket.disconnect();
  }

  private async runInitialize(): Promise<void> {
    try {
      // A refused start ends here with the shell's text: whatever holds the port is not ours.
      const started =
        !ShellBridge.isShellPresent() || (await ShellBridge.startWebSocketSidecar()) !== null;
      const connected = await this.socket.connect();
      log.info('WebSocket connection result:', connected);
      if (!connected) {
        log.warn('Could not connect to WebSocket sidecar. Make sure it is running.');
        // Not marked initialized: the next sign-in attempt asks the shell to start it again.
        if (!started) throw connectFailed();
      }
      this.initialized = true;
      log.info('Python service initialized successfully');
    } catch (failure) {
      log.error('Failed to initialize Python service:', failure);
      throw failure;
    }
  }

  private notify(key: string, event: SidecarEvent, onFailure: (failure: unknown) => void): void {
    const listeners = this.eventListeners.get(key);
    if (!listeners) return;
    // A copy, so a listener may remove itself or others while the event is being delivered.
    for (const listener of [...listeners]) {
      try {
        listener(event);
      } catch (failure) {
        onFailure(failure);
      }
    }
  }
}

/** The agent's address; a build may point development at another port. */
export const SIDECAR_URL: string =
  import.meta.env.VITE_ORBITDESK_SIDECAR_URL || DEFAULT_SIDECAR_URL;

export const PythonService = new PythonServiceClient({ url: SIDECAR_URL });
