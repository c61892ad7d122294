/** The object that the desktop shell injects into the page before any script runs. */
export interface InjectedShell {
  invoke(command: string, args?: object): Promise<unknown>;
  os: { platform: string; arch: string; version: string };
  app: { getVersion(): Promise<string>; getName(): Promise<string> };
  window: { title(): Promise<string>; setTitle(title: string): Promise<void> };
  /** Where the shell saved the download of a blob URL the page created, or why it failed. */
  downloads?: { outcome(url: string): Promise<SavedDownload> };
  /** The launch token of the agent this shell started; null when it started none. */
  agent?: { token(): Promise<string | null> };
}

export interface SavedDownload {
  path: string;
  /** The path as the user knows it, with the home folder written as "~". */
  shown: string;
}

declare global {
  interface Window {
    __ORBITDESK__?: InjectedShell;
  }
}

/** The injected shell, or null in a plain browser. Looked up at every call, never kept. */
export function currentShell(): InjectedShell | null {
  return typeof window !== 'undefined' ? (window.__ORBITDESK__ ?? null) : null;
}

export function isShellPresent(): boolean {
  return currentShell() !== null;
}
