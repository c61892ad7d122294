import { createLogger } from './logger';
import { isShellPresent, requireShell } from './shell/injected';

const log = createLogger('shell-api');

/** Window geometry in physical pixels, as the shell stores it. */
export interface WindowState {
  width: number;
  height: number;
  x: number;
  y: number;
}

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

// Each facility of the shell lives in its own module, loaded on first use.
const loadCore = () => import('./shell/core');
const loadApp = () => import('./shell/app');
const loadOs = () => import('./shell/os');
const loadWindow = () => import('./shell/window');

let sidecarStartInProgress = false;

export function isSidecarStartInProgress(): boolean {
  return sidecarStartInProgress;
}

/** Sends one shell command. Never throws: a missing shell or a failed command gives null. */
async function invokeCommand<T>(command: string, args?: object): Promise<T | null> {
  if (!isShellPresent()) {
    log.warn(`"${command}" called in browser; returning null`);
    return null;
  }
  try {
    const core = await loadCore();
    const answer = await core.invoke(command, args);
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

/** The variants used inside the desktop shell. */
const shellSide = {
  async openDevTools(): Promise<void> {
    await invokeCommand('open_devtools');
  },

  async saveWindowSize(): Promise<void> {
    log.info('Saving the current window size through the desktop shell');
    await invokeCommand('save_current_window_size');
  },

  getSavedWindowSize: () => invokeCommand<WindowState>('get_saved_window_size'),

  getCliArgs: () => invokeCommand<string[]>('get_cli_args'),

  getCurrentWorkingDirectory: () => invokeCommand<string>('get_current_working_directory'),

  async getPlatform(): Promise<PlatformInfo | null> {
    try {
      const os = await loadOs();
      const platform = await os.platform();
      const arch = await os.arch();
      const version = await os.version();
      return { platform, arch, version };
    } catch (failure) {
      log.error('Failed to get platform info:', failure);
      return null;
    }
  },

  async getEnvVar(name: string): Promise<string | null> {
    if (!isShellPresent()) {
      log.warn(`Environment variable "${name}" requested in browser; returning null`);
      return null;
    }
    try {
      const value = await invokeCommand<unknown>('get_env_var', { name });
      if (typeof value !== 'string' || value === '') return null;
      log.info(`Got environment variable ${name}: ${value}`);
      return value;
    } catch (failure) {
      log.error(`Failed to get environment variable ${name}:`, failure);
      return null;
    }
  },

  async startWebSocketSidecar(): Promise<number | null> {
    if (!isShellPresent()) {
      log.warn('Starting the WebSocket sidecar is only possible inside the desktop shell');
      return null;
    }
    // Overlapping callers get null at once instead of a second launch.
    if (sidecarStartInProgress) {
      log.info('WebSocket sidecar start already in progress');
      return null;
    }
    sidecarStartInProgress = true;
    try {
      log.info('Starting WebSocket sidecar');
      return await invokeCommand<number>('start_websocket_sidecar');
    } catch (failure) {
      log.error('Failed to start WebSocket sidecar:', failure);
      return null;
    } finally {
      sidecarStartInProgress = false;
    }
  },

  async getWebSocketPort(): Promise<number | null> {
    if (!isShellPresent()) {
      log.warn('The WebSocket port is only known inside the desktop shell');
      return null;
    }
    try {
      return await invokeCommand<number>('get_websocket_port');
    } catch (failure) {
      log.error('Failed to get WebSocket port:', failure);
      return null;
    }
  },

  async setWindowTitle(title: string): Promise<void> {
    try {
      const win = await loadWindow();
      await win.setTitle(title);
    } catch (failure) {
      console.error('Failed to set window title:', failure);
      throw failure;
    }
  },

  async getAppVersion(): Promise<string> {
    try {
      const app = await loadApp();
      return await app.getVersion();
    } catch (failure) {
      log.error('Failed to get app version:', failure);
      return 'Unknown';
    }
  },
};

/** The variants used in a plain browser (development), where no shell exists. */
const browserSide = {
  async openDevTools(): Promise<void> {
    log.info('Cannot programmatically open dev-tools in browser');
  },

  async saveWindowSize(): Promise<void> {
    log.info('Window state persistence is only available inside the desktop shell');
  },

  async getSavedWindowSize(): Promise<WindowState> {
    return { ...BROWSER_WINDOW_STATE };
  },

  async getCliArgs(): Promise<string[]> {
    log.info('Launch arguments are only available inside the desktop shell');
    return [];
  },

  async getCurrentWorkingDirectory(): Promise<string> {
    return '';
  },

  async getPlatform(): Promise<PlatformInfo> {
    return browserPlatform();
  },

  async getEnvVar(): Promise<string | null> {
    return null;
  },

  async startWebSocketSidecar(): Promise<number | null> {
    log.info('WebSocket sidecar is not available in browser');
    return null;
  },

  async getWebSocketPort(): Promise<number | null> {
    log.info('WebSocket port is not available in browser');
    return null;
  },

  async setWindowTitle(title: string): Promise<void> {
    document.title = title;
  },

  async getAppVersion(): Promise<string> {
    return INTERFACE_VERSION;
  },
};

/**
 * The interface's one way to the desktop shell. Every operation also works in a plain browser,
 * and none throws except setWindowTitle.
 */
export const ShellBridge = {
  isShellPresent,

  openDevTools: (): Promise<void> =>
    isShellPresent() ? shellSide.openDevTools() : browserSide.openDevTools(),

  saveWindowSize: (): Promise<void> =>
    isShellPresent() ? shellSide.saveWindowSize() : browserSide.saveWindowSize(),

  async getSavedWindowSize(): Promise<WindowState> {
    if (!isShellPresent()) return browserSide.getSavedWindowSize();
    return (await shellSide.getSavedWindowSize()) ?? browserSide.getSavedWindowSize();
  },

  async getCliArgs(): Promise<string[]> {
    if (!isShellPresent()) return browserSide.getCliArgs();
    return (await shellSide.getCliArgs()) ?? [];
  },

  async getCurrentWorkingDirectory(): Promise<string> {
    if (!isShellPresent()) return browserSide.getCurrentWorkingDirectory();
    return (await shellSide.getCurrentWorkingDirectory()) ?? '';
  },

  async getPlatform(): Promise<PlatformInfo> {
    if (!isShellPresent()) return browserSide.getPlatform();
    return (await shellSide.getPlatform()) ?? browserPlatform();
  },

  getEnvVar: (name: string): Promise<string | null> =>
    isShellPresent() ? shellSide.getEnvVar(name) : browserSide.getEnvVar(),

  startWebSocketSidecar: (): Promise<number | null> =>
    isShellPresent() ? shellSide.startWebSocketSidecar() : browserSide.startWebSocketSidecar(),

  getWebSocketPort: (): Promise<number | null> =>
    isShellPresent() ? shellSide.getWebSocketPort() : browserSide.getWebSocketPort(),

  setWindowTitle: (title: string): Promise<void> =>
    isShellPresent() ? shellSide.setWindowTitle(title) : browserSide.setWindowTitle(title),

  getAppVersion: (): Promise<string> =>
    isShellPresent() ? shellSide.getAppVersion() : browserSide.getAppVersion(),

  /** The launch token of the agent the shell started, or null (in a browser, or none started). */
  async getAgentToken(): Promise<string | null> {
    if (!isShellPresent()) return null;
    try {
      const token = await requireShell().agent?.token();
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
  if (resizeHookAttached || !isShellPresent()) return;
  resizeHookAttached = true;
  let timer: ReturnType<typeof setTimeout> | null = null;
  window.addEventListener('resize', () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void shellSide.saveWindowSize();
    }, RESIZE_SAVE_DELAY_MS);
  });
}

attachWindowResizeHook();
