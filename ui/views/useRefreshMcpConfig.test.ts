import { act, renderHook } from '@testing-library/react';
import { captureConsole } from '../services/testing/consoleCapture';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stubSidecar } from './testSupport';
import { useRefreshMcpConfig } from './useRefreshMcpConfig';

let sidecar: ReturnType<typeof stubSidecar>;
let consoleSpies: ReturnType<typeof captureConsole>['spies'];

beforeEach(() => {
  sidecar = stubSidecar();
  consoleSpies = captureConsole().spies;
});

afterEach(() => vi.restoreAllMocks());

function deferred() {
  let settle!: { resolve: (v: unknown) => void; reject: (e: unknown) => void };
  const promise = new Promise((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

describe('useRefreshMcpConfig', () => {
  it('ignores presses while a refresh is under way and allows one afterwards', async () => {
    const answer = deferred();
    sidecar.refreshMCPConfig.mockReturnValueOnce(answer.promise);
    const { result } = renderHook(() => useRefreshMcpConfig());

    let first!: Promise<void>;
    act(() => {
      first = result.current.refresh();
      void result.current.refresh();
    });
    expect(result.current.refreshing).toBe(true);
    await act(() => result.current.refresh());
    expect(sidecar.refreshMCPConfig).toHaveBeenCalledTimes(1);
    expect(sidecar.refreshMCPConfig).toHaveBeenCalledWith();

    await act(async () => {
      answer.resolve({ reloaded: true });
      await first;
    });
    expect(result.current.refreshing).toBe(false);
    expect(consoleSpies.log).toHaveBeenCalledWith('MCP config refresh result:', { reloaded: true });

    await act(() => result.current.refresh());
    expect(sidecar.refreshMCPConfig).toHaveBeenCalledTimes(2);
  });

  it('logs a failure and becomes usable again', async () => {
    const failure = new Error('Request timed out: refresh_mcp_config');
    sidecar.refreshMCPConfig.mockRejectedValueOnce(failure);
    const { result } = renderHook(() => useRefreshMcpConfig());
    await act(() => result.current.refresh());
    expect(result.current.refreshing).toBe(false);
    expect(consoleSpies.error).toHaveBeenCalledWith('Failed to refresh MCP config:', failure);
  });
});
