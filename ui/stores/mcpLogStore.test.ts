import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { captureConsole } from '../services/testing/consoleCapture';
import { loadFreshPage, type FreshPage } from '../services/testing/freshModules';
import { isToolCallEntry, mcpLogEntry, newEntryId, serverIdForLog } from './activityEntries';
import { LogList } from './logList';
import { MAX_LOG_ENTRIES, MAX_WAITING_ARRIVALS } from './mcpLogStore';

let page: FreshPage;
let output: ReturnType<typeof captureConsole>;

beforeEach(async () => {
  output = captureConsole();
  page = await loadFreshPage('ws://127.0.0.1:9'); // nothing here connects
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const logs = () => page.useMcpLogStore.getState();

it.each([
  [{ logger: 'mcp.github' }, 'github'],
  [{ logger: 'fastmcp.weather' }, 'weather'],
  [{ logger: 'mcp.fastmcp.slack' }, 'slack'],
  [{ logger: 'fastmcp.mcp.slack' }, 'mcp.slack'],
  [{ logger: 'mcp.stderr' }, 'system'],
  [{ logger: 'stdout' }, 'system'],
  [{ logger: 'mcp.requests' }, 'system'],
  [{ server_id: '', logger: 'mcp.notifications' }, 'system'],
  [{ logger: 'mcp.' }, 'unknown'],
  [{ logger: 'mcpx.github' }, 'mcpx.github'],
  [{}, 'unknown'],
  [{ server_id: 'github', logger: 'mcp.stderr' }, 'github'],
])('a log line %j is filed under %j', (payload, server) => {
  expect(serverIdForLog(payload)).toBe(server);
});

describe('entries', () => {
  it('builds a log entry from an "mcp_log" payload, defaulting its kind to "log"', () => {
    logs().addMCPLog({
      logger: 'mcp.github',
      level: 'warning',
      message: 'x'.repeat(150),
      extra: { a: 1 },
      request_id: 7,
      raw_exception: 'Traceback',
    });
    const [entry] = logs().getLogsForServer('github');
    expect(entry).toMatchObject({
      serverId: 'github',
      type: 'log',
      level: 'warning',
      logger: 'mcp.github',
      extra: { a: 1 },
      requestId: 7,
      rawException: 'Traceback',
    });
    expect(entry.timestamp).toBeInstanceOf(Date);
    expect(entry.id).toMatch(/^\d+-[0-9a-z]{1,9}$/);
    const line = output.lines.find((l) => l.text === 'Adding MCP system log:')!;
    expect(line.args[1]).toEqual({
      serverId: 'github',
      type: 'log',
      level: 'warning',
      message: 'x'.repeat(100),
    });
  });

  it('routes a payload by its tool name and keeps a tool call without server out of every lookup', () => {
    logs().addLog({
      server_id: 'fs',
      call_tool: 'read_file',
      arguments: { path: '/a' },
      result: 'ok',
      success: true,
    });
    logs().addLog({ call_tool: '', server_id: 'fs', message: 'plain line' });
    logs().addLog({ call_tool: 'orphan', success: false, error: 'no server' });

    expect(logs().getLogsByType('fs', 'tool_call')).toMatchObject([
      { toolName: 'read_file', arguments: { path: '/a' }, result: 'ok', success: true },
    ]);
    expect(logs().getLogsByType('fs', 'log')).toMatchObject([{ message: 'plain line' }]);
    const orphan = logs()
      .logs.toArray()
      .filter(isToolCallEntry)
      .find((entry) => entry.toolName === 'orphan')!;
    expect(orphan.serverId).toBeUndefined();
    expect(logs().getLogsForServer('unknown').toArray()).toEqual([]);
    expect(output.texts('log')).toContain('Getting logs for server unknown: found 0 logs');
  });

  it('gives different ids to entries made in the same millisecond, even with equal random draws', () => {
    vi.spyOn(Math, 'random')
      .mockReturnValueOnce(0.5)
      .mockReturnValueOnce(0.5)
      .mockReturnValueOnce(0.25);
    const first = newEntryId(1_700_000_000_000);
    const second = newEntryId(1_700_000_000_000);
    expect(first).not.toBe(second);
    expect(second.startsWith('1700000000000-')).toBe(true);
  });
});

describe('lookups by server', () => {
  it('answer the same list until that server gets new entries or is cleared', () => {
    logs().addMCPLog({ server_id: 'a', message: 'a1' });
    logs().addMCPLog({ server_id: 'b', message: 'b1' });
    const a = logs().getLogsForServer('a');

    logs().addMCPLog({ server_id: 'b', message: 'b2' });
    expect(logs().getLogsForServer('a')).toBe(a);
    expect(
      logs()
        .getLogsForServer('b')
        .toArray()
        .map((e) => (e as { message?: string }).message),
    ).toEqual(['b1', 'b2']);

    logs().addMCPLog({ server_id: 'a', message: 'a2' });
    const grown = logs().getLogsForServer('a');
    expect(grown).toHaveLength(2);
    expect(a).toHaveLength(1);

    logs().clearLogs('a');
    expect(logs().getLogsForServer('a').toArray()).toEqual([]);
    expect(logs().getLogsByType('b', 'log')).toHaveLength(2);
  });
});

describe('clearing', () => {
  beforeEach(() => {
    for (const [server, n] of [
      ['a', 1],
      ['b', 2],
      ['a', 3],
      ['c', 4],
      ['b', 5],
    ] as const) {
      logs().addMCPLog({ server_id: server, message: `m${n}` });
    }
  });

  it('with a server id removes only that server and keeps the order of the rest', () => {
    logs().getLogsForServer('a'); // a read hands the waiting entries over
    const before = logs().logs;
    logs().clearLogs('b');
    expect(
      logs()
        .logs.toArray()
        .map((e) => (e as { message?: string }).message),
    ).toEqual(['m1', 'm3', 'm4']);
    expect(before).toHaveLength(5);
    expect(logs().logs).not.toBe(before);
  });

  it('without an id empties the list', () => {
    logs().clearLogs();
    expect(logs().logs.toArray()).toEqual([]);
    expect(logs().getLogsForServer('a').toArray()).toEqual([]);
  });
});

describe('limit', () => {
  it('keeps the newest entries up to the limit, dropping the oldest from every lookup', () => {
    const held = Array.from({ length: MAX_LOG_ENTRIES }, (_, i) =>
      mcpLogEntry({ server_id: i < 2 ? 'first' : 'rest', message: `held ${i}` }),
    );
    page.useMcpLogStore.setState({ logs: LogList.from(held) });
    const before = logs().getLogsForServer('rest');

    for (const message of ['n1', 'n2', 'n3']) logs().addMCPLog({ server_id: 'new', message });
    const rest = logs().getLogsForServer('rest');

    expect(logs().logs.length).toBe(MAX_LOG_ENTRIES);
    expect(logs().logs.at(0)).toBe(held[3]);
    expect(logs().getLogsForServer('first').length).toBe(0);
    expect(rest.length).toBe(MAX_LOG_ENTRIES - 3);
    expect(rest.at(0)).toBe(held[3]);
    expect(before.length).toBe(MAX_LOG_ENTRIES - 2); // what was handed out before stays as it was
    expect(logs().getLogsByType('new', 'log')).toHaveLength(3);
  });
});

describe('a list set from outside', () => {
  it('is grouped at the first lookup only, until the list changes', () => {
    const held = Array.from({ length: 3_000 }, (_, i) =>
      mcpLogEntry({ server_id: ['a', 'b'][i % 2], message: `held ${i}` }),
    );
    const set = LogList.from(held);
    page.useMcpLogStore.setState({ logs: set });

    const first = logs().getLogsForServer('a');
    expect(logs().getLogsForServer('a')).toBe(first);
    expect(logs().getLogsForServer('b').length).toBe(1_500);
    expect(logs().logs).toBe(set);

    logs().addMCPLog({ server_id: 'b', message: 'new' });
    expect(logs().getLogsForServer('a')).toBe(first);
    expect(logs().getLogsForServer('b').length).toBe(1_501);
  });
});

describe('subscription', () => {
  const push = (type: string, payload: unknown) =>
    page.PythonService.handlePythonEvent({ type, payload });

  it('records both event kinds once, however often initialize runs, until cleanup', () => {
    logs().initialize();
    logs().initialize();
    push('mcp_tool_call', { server_id: 'fs', call_tool: 'list', success: true });
    push('mcp_log', { logger: 'fastmcp.fs', message: 'started' });
    expect(
      logs()
        .getLogsForServer('fs')
        .toArray()
        .map((e) => e.type),
    ).toEqual(['tool_call', 'log']);

    logs().cleanup();
    push('mcp_log', { logger: 'fastmcp.fs', message: 'after cleanup' });
    expect(logs().getLogsForServer('fs')).toHaveLength(2);
    expect(page.PythonService.eventListeners.size).toBe(1); // only the configuration store's
  });

  it('stores arrivals without waiting for a frame once too many wait (frames stop while hidden)', () => {
    vi.stubGlobal('requestAnimationFrame', () => 0); // a hidden page: no frame comes
    const delivered: number[] = [];
    const unsubscribe = page.useMcpLogStore.subscribe((state) => delivered.push(state.logs.length));

    for (let i = 0; i < 2 * MAX_WAITING_ARRIVALS + 10; i += 1)
      logs().addMCPLog({ server_id: 'hidden', message: String(i) });

    expect(delivered).toEqual([MAX_WAITING_ARRIVALS, 2 * MAX_WAITING_ARRIVALS]);
    unsubscribe();
  });

  it('hands a burst of one frame to subscribers as one new list', async () => {
    const delivered: { length: number }[] = [];
    const initial = logs().logs;
    const unsubscribe = page.useMcpLogStore.subscribe((state) => delivered.push(state.logs));

    for (let i = 0; i < 500; i += 1) logs().addMCPLog({ server_id: 'burst', message: String(i) });
    expect(delivered).toHaveLength(0);
    await vi.waitFor(() => expect(delivered).toHaveLength(1));

    expect(delivered[0]).toHaveLength(500);
    expect(initial.length).toBe(0);
    unsubscribe();
  });
});
