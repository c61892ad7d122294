import { vi } from 'vitest';
import type { InjectedShell } from '../shell/injected';

type CommandHandler = (args?: object) => unknown;

/**
 * Installs a stand-in for the object the desktop shell injects; `invoke` answers per command and
 * `agent.token()` with `agentToken`.
 */
export function installFakeShell(
  commands: Record<string, CommandHandler> = {},
  agentToken: string | null = null,
) {
  const invoke = vi.fn(async (command: string, args?: object) => {
    const handler = commands[command];
    if (!handler) throw `unknown command ${command}`;
    return handler(args);
  });
  const shell: InjectedShell = {
    invoke,
    os: { platform: 'linux', arch: 'x86_64', version: '6.1' },
    app: { getVersion: vi.fn(async () => '9.9.9'), getName: vi.fn(async () => 'orbitdesk-edge') },
    window: { title: vi.fn(async () => 'OrbitDesk Zive'), setTitle: vi.fn(async () => {}) },
    agent: { token: vi.fn(async () => agentToken) },
  };
  window.__ORBITDESK__ = shell;
  return { shell, invoke, commandsSent: () => invoke.mock.calls.map(([command]) => command) };
}

export function removeFakeShell(): void {
  delete window.__ORBITDESK__;
}
