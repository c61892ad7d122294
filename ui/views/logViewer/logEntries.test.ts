import { describe, expect, it } from 'vitest';
import type { ActivityLogEntry, McpLogEntry, ToolCallLogEntry } from '../../stores/mcpLogStore';
import {
  candidateServerIds,
  extendMerged,
  filterEntries,
  isErrorEntry,
  mergeServerEntries,
} from './logEntries';

function logLine(id: string, at: number, fields: Partial<McpLogEntry> = {}): McpLogEntry {
  return {
    id,
    timestamp: new Date(at),
    serverId: 's',
    type: 'log',
    level: 'info',
    logger: 'mcp.s',
    message: id,
    extra: undefined,
    notificationType: undefined,
    requestType: undefined,
    requestId: undefined,
    rawException: undefined,
    ...fields,
  };
}

function toolCall(
  id: string,
  at: number,
  fields: Partial<ToolCallLogEntry> = {},
): ToolCallLogEntry {
  return {
    id,
    timestamp: new Date(at),
    serverId: 's',
    type: 'tool_call',
    toolName: 'read_file',
    arguments: {},
    result: 'ok',
    error: undefined,
    success: true,
    ...fields,
  };
}

const ids = (entries: readonly ActivityLogEntry[]) => entries.map((entry) => entry.id);

describe('candidate identifiers', () => {
  it.each([
    [
      { serverId: 'google-drive', id: 'google-drive' },
      [
        'google-drive',
        'google-drive',
        'google-drive',
        'google_drive',
        'google-drive',
        'google_drive',
      ],
    ],
    [
      { serverId: 'my-mcp-server', id: 'inst_1', registryId: 'reg' },
      ['my-mcp-server', 'inst_1', 'reg', 'my-mcp-server', 'my_mcp-server', 'inst-1', 'inst_1'],
    ],
    [{ serverId: 'a_b_c', id: '' }, ['a_b_c', 'a-b_c', 'a_b_c']],
    [{ serverId: '', id: 'x', registryId: '' }, ['x', 'x', 'x']],
  ])('%j looks under %j', (instance, expected) => {
    expect(candidateServerIds(instance)).toEqual(expected);
  });

  it('finds google_drive for google-drive, and my_mcp-server but not my_mcp_server for my-mcp-server', () => {
    expect(candidateServerIds({ serverId: 'google-drive', id: 'google-drive' })).toContain(
      'google_drive',
    );
    const mine = candidateServerIds({ serverId: 'my-mcp-server', id: 'my-mcp-server' });
    expect(mine).toContain('my_mcp-server');
    expect(mine).not.toContain('my_mcp_server');
  });
});

describe('merged list', () => {
  it('lists an entry found under two identifiers once', () => {
    const shared = logLine('shared', 10);
    const merged = mergeServerEntries([
      [logLine('a', 5), shared],
      [shared, logLine('b', 20)],
    ]);
    expect(ids(merged)).toEqual(['b', 'shared', 'a']);
  });

  it.each([
    [
      'one list in time order',
      [[logLine('1', 1), logLine('2', 2), logLine('3', 3)]],
      ['3', '2', '1'],
    ],
    [
      'equal times keep the order they were found in',
      [[logLine('1', 1), logLine('2', 5), logLine('3', 5), logLine('4', 5), logLine('5', 9)]],
      ['5', '2', '3', '4', '1'],
    ],
    [
      'lists interleaved in time, ties across lists in list order',
      [
        [logLine('a1', 1), logLine('a5', 5), logLine('a7', 7)],
        [toolCall('b2', 2), toolCall('b5', 5)],
      ],
      ['a7', 'a5', 'b5', 'b2', 'a1'],
    ],
    [
      'an entry older than the one before it (clock set back)',
      [[logLine('x', 10), logLine('y', 3), logLine('z', 10)]],
      ['x', 'z', 'y'],
    ],
    ['nothing', [[], []], []],
  ])('sorts newest first: %s', (_, parts, expected) => {
    expect(ids(mergeServerEntries(parts))).toEqual(expected);
  });

  it('never hands back a list of the store', () => {
    const stored = [logLine('1', 1)];
    const merged = mergeServerEntries([stored]);
    expect(merged).not.toBe(stored);
    expect(stored).toHaveLength(1);
  });
});

describe('filter', () => {
  const entries = [
    logLine('gh', 1, { logger: 'mcp.GitHub', message: 'rate limited', level: 'warning' }),
    logLine('boom', 2, { logger: 'mcp.fs', message: 'Disk FULL', level: 'error' }),
    logLine('quiet', 3, { logger: 'mcp.fs', message: 'listing', level: undefined }),
    toolCall('ok', 4, { toolName: 'search_issues' }),
    toolCall('fail', 5, { toolName: 'write_file', success: false, error: 'denied' }),
    toolCall('unsure', 6, { toolName: 'fetch_url', success: undefined, result: undefined }),
  ];

  it.each([
    [{ text: 'github', level: '' }, ['gh']],
    [{ text: 'disk full', level: '' }, ['boom']],
    [{ text: '  FILE ', level: '' }, ['fail']],
    [{ text: '', level: 'error' }, ['boom', 'fail', 'unsure']],
    [{ text: '', level: 'info' }, ['ok']],
    [{ text: 'fs', level: 'error' }, ['boom']],
    [{ text: 'nothing like it', level: '' }, []],
  ])('%j keeps %j', (filter, expected) => {
    expect(ids(filterEntries(entries, filter))).toEqual(expected);
  });

  it.each([
    ['succeeded', true, false],
    ['failed', false, true],
    ['says nothing of its outcome', undefined, true],
  ])('draws a tool call that %s as an error: %s', (_, success, error) => {
    expect(isErrorEntry(toolCall('c', 1, { success }))).toBe(error);
  });

  it('hands back the same list when no filter is set', () => {
    expect(filterEntries(entries, { text: ' ', level: '' })).toBe(entries);
  });
});

describe('merged list after arrivals', () => {
  const base = [logLine('1', 1), logLine('2', 5), logLine('3', 5)];

  it.each([
    ['later entries', [logLine('4', 6), logLine('5', 9)]],
    [
      'entries in the same millisecond as the newest',
      [logLine('4', 5), logLine('5', 5), logLine('6', 7)],
    ],
    ['one entry', [logLine('4', 5)]],
  ])('orders %s as a full merge would', (_, added) => {
    const previous = [base];
    const next = [[], base.concat(added)];
    const extended = extendMerged([[], base], mergeServerEntries(previous), next);
    expect(extended && ids(extended)).toEqual(ids(mergeServerEntries(next)));
  });

  it.each([
    ['an entry older than the newest', [[], base], [[], base.concat([logLine('4', 2)])]],
    ['a second list with entries', [[], base], [[logLine('x', 9)], base.concat([logLine('4', 9)])]],
    ['a list that shrank', [[], base], [[], base.slice(1)]],
    [
      'a list replaced',
      [[], base],
      [[], [logLine('a', 1), logLine('b', 5), logLine('c', 5), logLine('d', 6)]],
    ],
    ['a list that was empty', [[], []], [[], base]],
  ])('leaves %s to a full merge', (_, previous, next) => {
    expect(extendMerged(previous, mergeServerEntries(previous), next)).toBeNull();
  });
});
