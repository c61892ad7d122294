import { createLogger } from './logger';
import { SidecarStartError } from './sidecarErrors';
import { currentShell, isShellPresent, type InjectedShell } from './shell/injected';

const log = createLogger('shell-api');

/** Window geometry in physical pixels, as the shell stores it. */
export interface WindowState {
  width: number;
  height: number;
  x: number;
  y: number;
}

export type FolderChoice =
  { kind: 'chosen'; path: string } | { kind: 'cancelled' } | { kind: 'unavailable' };

export interface PlatformInfo {
  platform: string;
  arch: string;
  version: string;
}

/** The interface's own version, shown when there is no shell to ask. */
export const INTERFACE_VERSION = '0.11.125';

export const BROWSER_WINDOW_STATE: Readonly<WindowState> = {
  width: 1200,
  height: 900,
  x: 100,
  y: 100,
};

export const RESIZE_SAVE_DELAY_MS = 400;

let sidecarStartInProgress = false;

/** Sends one shell command. Never throws: a failed command gives null. */
async function invokeCommand<T>(
  shell: InjectedShell,
  command: string,
  args?: object,
): Promise<T | null> {
  try {
    const answer = await shell.invoke(command, args);
    return (answer ?? null) as T | null;
  } catch (failure) {
    log.error(`invoke("${command}") failed:`, failure);
    return null;
  }
}

export function guessPlatformFromUserAgent(userAgent: string): string {
  const ua = userAgent.toLowerCase();
  if (ua.includes('win')) return 'windows';
  if (ua.includes('mac')) return 'macos';
  if (ua.includes('linux') || ua.includes('x11')) return 'linux';
  return 'unknown';
}

function browserPlatform(): PlatformInfo {
  const userAgent = typeof navigator !== 'undefined' ? navigator.userAgent : '';
  return { platform: guessPlatformFromUserAgent(userAgent), arch: 'unknown', version: 'unknown' };
}

async function saveWindowSizeIn(shell: InjectedShell): Promise<void> {
  log.info('Saving the current window size through the desktop shell');
  await invokeCommand(shell, 'save_current_window_size');
}

async function startSidecarIn(shell: InjectedShell): Promise<number | null> {
  // Overlapping callers get null at once instead of a second launch.
  if (sidecarStartInProgress) {
    log.info('WebSocket sidecar start already in progress');
    return null;
  }
  sidecarStartInProgress = true;
  try {
    log.info('Starting WebSocket sidecar');
    return ((await shell.invoke('start_websocket_sidecar')) ?? null) as number | null;
  } catch (refusal) {
    log.error('invoke("start_websocket_sidecar") failed:', refusal);
    throw new SidecarStartError(
      typeof refusal === 'string' && refusal !== ''
        ? refusal
        : refusal instanceof Error && refusal.message !== ''
          ? refusal.message
          : 'The agent could not be started',
    );
  } finally {
    sidecarStartInProgress = false;
  }
}

/**
 * The interface's one way to the desktop shell. Each operation asks for the shell once, at the
 * call (the page also runs in a plain browser, where it answers its browser value), and none
 * throws except setWindowTitle and startWebSocketSidecar (whose refusal the user must read).
 */
export const ShellBridge = {
  isShellPresent,

  async openDevTools(): Promise<void> {
    const shell = currentShell();
    if (shell) await invokeCommand(shell, 'open_devtools');
    else log.info('Cannot programmatically open dev-tools in browser');
  },

  async saveWindowSize(): Promise<void> {
    const shell = currentShell();
    if (shell) await saveWindowSizeIn(shell);
    else log.info('Window state persistence is only available inside the desktop shell');
  },

  async getSavedWindowSize(): Promise<WindowState> {
    const shell = currentShell();
    const saved = shell && (await invokeCommand<WindowState>(shell, 'get_saved_window_size'));
    return saved ?? { ...BROWSER_WINDOW_STATE };
  },

  async getCliArgs(): Promise<string[]> {
    const shell = currentShell();
    if (!shell) {
      log.info('Launch arguments are only available inside the desktop shell');
      return [];
    }
    return (await invokeCommand<string[]>(shell, 'get_cli_args')) ?? [];
  },

  async getCurrentWorkingDirectory(): Promise<string> {
    const shell = currentShell();
    return (shell && (await invokeCommand<string>(shell, 'get_current_working_directory'))) ?? '';
  },

  async getPlatform(): Promise<PlatformInfo> {
    const shell = currentShell();
    if (!shell) return browserPlatform();
    try {
      const { platform, arch, version } = shell.os;
      return { platform, arch, version };
    } catch (failure) {
      log.error('Failed to get platform info:', failure);
      return browserPlatform();
    }
  },

  /** A variable of the shell's environment; its value is never logged, it may be a secret. */
  async getEnvVar(name: string): Promise<string | null> {
    const shell = currentShell();
    if (!shell) return null;
    const value = await invokeCommand<unknown>(shell, 'get_env_var', { name });
    if (typeof value !== 'string' || value === '') return null;
    log.info(`Got environment variable ${name}`);
    return value;
  },

  /** The agent's port; null outside the shell or while another start runs. Rejects with a SidecarStartError carrying the shell's text. */
  async startWebSocketSidecar(): Promise<number | null> {
    const shell = currentShell();
    if (shell) return startSidecarIn(shell);
    log.info('WebSocket sidecar is not available in browser');
    return null;
  },

  async getWebSocketPort(): Promise<number | null> {
    const shell = currentShell();
    if (shell) return invokeCommand<number>(shell, 'get_websocket_port');
    log.info('WebSocket port is not available in browser');
    return null;
  },

  async setWindowTitle(title: string): Promise<void> {
    const shell = currentShell();
    if (!shell) {
      document.title = title;
      return;
    }
    try {
      await shell.window.setTitle(title);
    } catch (failure) {
      console.error('Failed to set window title:', failure);
      throw failure;
    }
  },

  async getAppVersion(): Promise<string> {
    const shell = currentShell();
    if (!shell) return INTERFACE_VERSION;
    try {
      return await shell.app.getVersion();
    } catch (failure) {
      log.error('Failed to get app version:', failure);
      return 'Unknown';
    }
  },

  /**
   * A folder the user picks in the system's folder chooser. "unavailable" in a browser and in a
   * shell that has no chooser (the page then asks for the path as text).
   */
  async chooseFolder(title?: string): Promise<FolderChoice> {
    const shell = currentShell();
    if (!shell) return { kind: 'unavailable' };
    let chosen: unknown;
    try {
      chosen = await shell.invoke('choose_folder', title ? { title } : {});
    } catch (failure) {
      log.error('invoke("choose_folder") failed:', failure);
      return { kind: 'unavailable' };
    }
    return typeof chosen === 'string' && chosen.startsWith('/')
      ? { kind: 'chosen', path: chosen }
      : { kind: 'cancelled' };
  },

  /** The launch token of the agent the shell started, or null (in a browser, or none started). */
  async getAgentToken(): Promise<string | null> {
    const shell = currentShell();
    if (!shell) return null;
    try {
      const token = await shell.agent?.token();
      return typeof token === 'string' && token !== '' ? token : null;
    } catch (failure) {
      log.error('Failed to read the agent launch token:', failure);
      return null;
    }
  },
};

let resizeHookAttached = false;

/**
 * Inside the shell, saves the window geometry once a resize has settled: a drag of the window
 * edge fires many resize events but yields one save, 400 ms after the last of them.
 */
export function attachWindowResizeHook(): void {
  const shell = currentShell();
  if (resizeHookAttached || !shell) return;
  resizeHookAttached = true;
  let timer: ReturnType<typeof setTimeout> | null = null;
  window.addEventListener('resize', () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void saveWindowSizeIn(shell);
    }, RESIZE_SAVE_DELAY_MS);
  });
}

attachWindowResizeHook();
