import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { guessPlatformFromUserAgent, ShellBridge } from './shellBridge';
import { SidecarStartError } from './sidecarErrors';
import { captureConsole } from './testing/consoleCapture';
import { installFakeShell, removeFakeShell } from './testing/fakeShell';

let output: ReturnType<typeof captureConsole>;

beforeEach(() => {
  output = captureConsole();
});

afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('in a plain browser', () => {
  it.each([
    ['getCliArgs', () => ShellBridge.getCliArgs(), []],
    [
      'getSavedWindowSize',
      () => ShellBridge.getSavedWindowSize(),
      { width: 1200, height: 900, x: 100, y: 100 },
    ],
    ['getAppVersion', () => ShellBridge.getAppVersion(), '0.11.125'],
    ['startWebSocketSidecar', () => ShellBridge.startWebSocketSidecar(), null],
    ['getWebSocketPort', () => ShellBridge.getWebSocketPort(), null],
    ['getEnvVar', () => ShellBridge.getEnvVar('ORBITDESK_HOST'), null],
    ['getCurrentWorkingDirectory', () => ShellBridge.getCurrentWorkingDirectory(), ''],
  ])('%s falls back to its browser value', async (_name, call, expected) => {
    await expect(call()).resolves.toEqual(expected);
    expect(output.texts('error')).toEqual([]);
  });

  it.each([
    [
      'openDevTools',
      () => ShellBridge.openDevTools(),
      '[INFO] [shell-api] Cannot programmatically open dev-tools in browser',
    ],
    [
      'startWebSocketSidecar',
      () => ShellBridge.startWebSocketSidecar(),
      '[INFO] [shell-api] WebSocket sidecar is not available in browser',
    ],
    [
      'getWebSocketPort',
      () => ShellBridge.getWebSocketPort(),
      '[INFO] [shell-api] WebSocket port is not available in browser',
    ],
  ])('%s says it is not available', async (_name, call, line) => {
    await call();
    expect(output.texts('info')).toEqual([line]);
  });

  it('guesses the platform from the user agent', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(
      'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)',
    );
    await expect(ShellBridge.getPlatform()).resolves.toEqual({
      platform: 'macos',
      arch: 'unknown',
      version: 'unknown',
    });
  });

  it('sets the document title', async () => {
    await ShellBridge.setWindowTitle('Zive — browser');
    expect(document.title).toBe('Zive — browser');
  });
});

it.each([
  ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
  ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'macos'],
  ['Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
  ['Mozilla/5.0 (X11; FreeBSD amd64)', 'linux'],
  ['a WIN and MAC hybrid', 'windows'],
  ['PlayStation', 'unknown'],
])('user agent %j is guessed as %s', (userAgent, platform) => {
  expect(guessPlatformFromUserAgent(userAgent)).toBe(platform);
});

describe('inside the shell', () => {
  it('passes a command and its argument record to the shell and returns its answer', async () => {
    const { invoke } = installFakeShell({
      get_cli_args: () => ['orbitdesk-edge', '--flag'],
      get_env_var: (args) =>
        (args as { name: string }).name === 'ORBITDESK_HOST' ? 'api.local.test' : '',
    });
    await expect(ShellBridge.getCliArgs()).resolves.toEqual(['orbitdesk-edge', '--flag']);
    await expect(ShellBridge.getEnvVar('ORBITDESK_HOST')).resolves.toBe('api.local.test');
    await expect(ShellBridge.getEnvVar('UNSET_VAR')).resolves.toBeNull();
    expect(invoke).toHaveBeenCalledWith('get_env_var', { name: 'ORBITDESK_HOST' });
    expect(output.texts('info')).toContain(
      '[INFO] [shell-api] Got environment variable ORBITDESK_HOST',
    );
    expect(output.fullOutput()).not.toContain('api.local.test');
  });

  it.each([
    ['getCliArgs', () => ShellBridge.getCliArgs(), 'get_cli_args', []],
    [
      'getCurrentWorkingDirectory',
      () => ShellBridge.getCurrentWorkingDirectory(),
      'get_current_working_directory',
      '',
    ],
    [
      'getSavedWindowSize',
      () => ShellBridge.getSavedWindowSize(),
      'get_saved_window_size',
      { width: 1200, height: 900, x: 100, y: 100 },
    ],
    ['getWebSocketPort', () => ShellBridge.getWebSocketPort(), 'get_websocket_port', null],
    ['getEnvVar', () => ShellBridge.getEnvVar('ORBITDESK_HOST'), 'get_env_var', null],
  ])(
    '%s turns a rejected command into its fallback and one error line',
    async (_name, call, command, expected) => {
      installFakeShell({
        [command]: () => {
          throw 'refused by the shell';
        },
      });
      await expect(call()).resolves.toEqual(expected);
      expect(
        output.lines
          .filter((line) => line.method === 'error')
          .map((line) => [line.text, line.args[1]]),
      ).toEqual([[`[ERROR] [shell-api] invoke("${command}") failed:`, 'refused by the shell']]);
    },
  );

  it.each([
    [
      'The agent port 9528 is taken by another program',
      'The agent port 9528 is taken by another program',
    ],
    [new Error('spawn failed'), 'spawn failed'],
    ['', 'The agent could not be started'],
  ])("startWebSocketSidecar rejects with the shell's refusal %j as %j", async (refusal, text) => {
    installFakeShell({
      start_websocket_sidecar: () => {
        throw refusal;
      },
    });
    const failure = await ShellBridge.startWebSocketSidecar().catch((caught: unknown) => caught);
    expect(failure).toBeInstanceOf(SidecarStartError);
    expect((failure as Error).message).toBe(text);
    expect(output.texts('error')).toEqual([
      '[ERROR] [shell-api] invoke("start_websocket_sidecar") failed:',
    ]);
  });

  it('null answers are replaced where the operation is null-safe, kept where not', async () => {
    installFakeShell({
      get_cli_args: () => null,
      get_saved_window_size: () => null,
      get_websocket_port: () => null,
      start_websocket_sidecar: () => null,
    });
    await expect(ShellBridge.getCliArgs()).resolves.toEqual([]);
    await expect(ShellBridge.getSavedWindowSize()).resolves.toEqual({
      width: 1200,
      height: 900,
      x: 100,
      y: 100,
    });
    await expect(ShellBridge.getWebSocketPort()).resolves.toBeNull();
    await expect(ShellBridge.startWebSocketSidecar()).resolves.toBeNull();
  });

  it('starts the sidecar once for overlapping calls', async () => {
    let answer!: (port: number) => void;
    const { invoke } = installFakeShell({
      start_websocket_sidecar: () => new Promise<number>((resolve) => (answer = resolve)),
    });

    const first = ShellBridge.startWebSocketSidecar();
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(1));
    await expect(ShellBridge.startWebSocketSidecar()).resolves.toBeNull();
    expect(output.texts('info')).toContain(
      '[INFO] [shell-api] WebSocket sidecar start already in progress',
    );
    answer(9528);
    await expect(first).resolves.toBe(9528);
    expect(invoke).toHaveBeenCalledTimes(1);

    // Once answered, a new start goes to the shell again.
    const again = ShellBridge.startWebSocketSidecar();
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(2));
    answer(9528);
    await expect(again).resolves.toBe(9528);
  });

  it('reads platform, architecture and version from the shell, and guesses when that fails', async () => {
    const { shell } = installFakeShell();
    await expect(ShellBridge.getPlatform()).resolves.toEqual({
      platform: 'linux',
      arch: 'x86_64',
      version: '6.1',
    });

    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Windows NT 10.0)');
    Object.defineProperty(shell.os, 'arch', {
      get() {
        throw new Error('no os facility');
      },
    });
    await expect(ShellBridge.getPlatform()).resolves.toEqual({
      platform: 'windows',
      arch: 'unknown',
      version: 'unknown',
    });
    expect(output.texts('error')).toEqual(['[ERROR] [shell-api] Failed to get platform info:']);
  });

  it('answers "Unknown" when the version cannot be read', async () => {
    const { shell } = installFakeShell();
    await expect(ShellBridge.getAppVersion()).resolves.toBe('9.9.9');
    vi.mocked(shell.app.getVersion).mockRejectedValue('no app facility');
    await expect(ShellBridge.getAppVersion()).resolves.toBe('Unknown');
    expect(output.texts('error')).toHaveLength(1);
  });

  it('passes a refused window title on to the caller', async () => {
    const { shell } = installFakeShell();
    vi.mocked(shell.window.setTitle).mockRejectedValue('not allowed');
    await expect(ShellBridge.setWindowTitle('New title')).rejects.toBe('not allowed');
    expect(output.lines.filter((line) => line.method === 'error').map((line) => line.args)).toEqual(
      [['Failed to set window title:', 'not allowed']],
    );
  });

  it('logs the save before asking the shell to save the window size', async () => {
    const { commandsSent } = installFakeShell({ save_current_window_size: () => null });
    await ShellBridge.saveWindowSize();
    expect(commandsSent()).toEqual(['save_current_window_size']);
    expect(output.texts('info')).toHaveLength(1);
  });
});

describe('window resize hook', () => {
  // Runs first: a listener attached by a later test stays on the page's window.
  it('attaches nothing in a plain browser', async () => {
    vi.useFakeTimers();
    vi.resetModules();
    await import('./shellBridge');
    const { commandsSent } = installFakeShell({ save_current_window_size: () => null });
    window.dispatchEvent(new Event('resize'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(commandsSent()).toEqual([]);
  });

  it('saves once, 400 ms after the last of ten resize events', async () => {
    vi.useFakeTimers();
    const { commandsSent } = installFakeShell({ save_current_window_size: () => null });
    vi.resetModules();
    await import('./shellBridge'); // attaches the hook at load, now that the shell is present

    for (let i = 0; i < 10; i += 1) {
      window.dispatchEvent(new Event('resize'));
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(299); // 399 ms after the last event
    expect(commandsSent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(commandsSent()).toEqual(['save_current_window_size']);
    await vi.advanceTimersByTimeAsync(5000);
    expect(commandsSent()).toEqual(['save_current_window_size']);
  });
});
