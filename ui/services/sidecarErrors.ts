import { METHOD_NOT_FOUND } from './protocol';

export type SidecarFailureCode = 'not_initialized' | 'connect_failed' | 'timeout' | 'closed';

/** A request that failed on the interface side (an error response from the agent is not one). */
export class SidecarRequestError extends Error {
  readonly code: SidecarFailureCode;

  constructor(code: SidecarFailureCode, message: string) {
    super(message);
    this.name = 'SidecarRequestError';
    this.code = code;
  }
}

export const notInitialized = () =>
  new SidecarRequestError('not_initialized', 'Python service not initialized');
export const connectFailed = () =>
  new SidecarRequestError('connect_failed', 'Failed to connect to WebSocket sidecar');
export const requestTimedOut = (method: string) =>
  new SidecarRequestError('timeout', `Request timed out: ${method}`);
export const connectionClosed = () =>
  new SidecarRequestError('closed', 'WebSocket connection closed');

/** Whether an agent's error response says it has no such method (it is older than the page). */
export function isMethodNotFound(failure: unknown): boolean {
  return (
    failure !== null &&
    typeof failure === 'object' &&
    (failure as { code?: unknown }).code === METHOD_NOT_FOUND
  );
}

/**
 * The shell refused to start the agent; the message is the shell's own text (such as a port
 * taken by another program), written for the user.
 */
export class SidecarStartError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'SidecarStartError';
  }
}
