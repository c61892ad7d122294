import { describe, expect, it } from 'vitest';
import {
  LogList,
  type ActivityLogEntry,
  type McpLogEntry,
  type ToolCallLogEntry,
} from '../../stores/mcpLogStore';
import {
  candidateServerIds,
  filterRows,
  isErrorEntry,
  mergeServerEntries,
  rowsOfParts,
  type LogFilter,
  type PartRows,
} from './logEntries';
import { EMPTY_INDEX, appendToIndex } from '../../stores/serverIndex';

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
    expect(ids(filterRows(null, LogList.from(entries), filter).rows.toArray())).toEqual(expected);
  });

  it.each([
    ['succeeded', true, false],
    ['failed', false, true],
    ['says nothing of its outcome', undefined, true],
  ])('draws a tool call that %s as an error: %s', (_, success, error) => {
    expect(isErrorEntry(toolCall('c', 1, { success }))).toBe(error);
  });

  it('hands back the same list when no filter is set', () => {
    const list = LogList.from(entries);
    expect(filterRows(null, list, { text: ' ', level: '' }).rows).toBe(list);
  });
});

describe('rows of the candidates', () => {
  it('are the one list with entries itself, so arrivals cost no copy', () => {
    const part = LogList.from([logLine('1', 1), logLine('2', 2)]);
    expect(rowsOfParts([LogList.empty(), part, LogList.empty()])).toBe(part);
    expect(rowsOfParts([LogList.empty()]).length).toBe(0);
  });

  it('merge several lists oldest first, the reverse of the merged list shown', () => {
    const shared = logLine('shared', 10);
    const parts = [
      LogList.from([logLine('a', 5), shared]),
      LogList.from([shared, logLine('b', 20)]),
    ];
    expect(ids(rowsOfParts(parts).toArray())).toEqual(['a', 'shared', 'b']);
  });

  it('keep one growing merge through a stream of arrivals and evictions, as a full merge', () => {
    let index = EMPTY_INDEX;
    const partsOf = () =>
      ['a', 'b'].map((server) => index.byServer.get(server) ?? LogList.empty<ActivityLogEntry>());
    let previous: PartRows | null = null;
    for (let batch = 0; batch < 40; batch += 1) {
      // Several entries of a batch share a millisecond; every batch is later than the one before.
      const arriving = Array.from({ length: 1 + (batch % 6) }, (_, i) =>
        logLine(`${batch}.${i}`, 1000 * batch + Math.floor(i / 3), {
          serverId: ['a', 'b', 'c'][(batch + i) % 3],
        }),
      );
      index = appendToIndex(index, arriving, 30);
      const parts = partsOf();
      const rows = rowsOfParts(parts, previous);

      expect(ids(rows.toArray())).toEqual(ids(rowsOfParts(parts).toArray()));
      if (previous && !previous.parts.includes(previous.rows))
        expect(rows.changesSince(previous.rows)).not.toBeNull();
      previous = { parts, rows };
    }
    expect(previous!.rows.length).toBeGreaterThan(10);
  });

  it.each([
    ['at the time of the newest row', 5],
    ['before it', 4],
  ])('merge anew an arrival %s', (_, at) => {
    const a = LogList.from([logLine('a1', 1), logLine('a5', 5, { serverId: 'a' })]);
    const b = LogList.from([logLine('b2', 2)]);
    const previous = { parts: [a, b], rows: rowsOfParts([a, b]) };
    const grown = b.append([logLine('b-late', at)]);

    const rows = rowsOfParts([a, grown], previous);
    expect(ids(rows.toArray())).toEqual(ids(rowsOfParts([a, grown]).toArray()));
  });
});

describe('filter kept up to date', () => {
  const made = (i: number) =>
    i % 3 === 0
      ? toolCall(`c${i}`, i, { toolName: i % 2 ? 'write_file' : 'read_file', success: i % 2 === 0 })
      : logLine(`l${i}`, i, { level: i % 2 ? 'error' : 'info', message: `disk ${i}` });
  const entries = (from: number, to: number) =>
    Array.from({ length: to - from }, (_, k) => made(from + k));

  it.each<[string, LogFilter]>([
    ['by text', { text: 'WRITE', level: '' }],
    ['by level', { text: '', level: 'error' }],
    ['by both', { text: 'disk', level: 'info' }],
  ])('through arrivals and evictions equals filtering anew: %s', (_, filter) => {
    let source = LogList.from(entries(0, 40));
    let filtered = filterRows(null, source, filter);
    for (let step = 0; step < 30; step += 1) {
      const first = source.endSeq;
      source = source.append(entries(first, first + (step % 4))).dropFirst(step % 3);
      const next = filterRows(filtered, source, filter);
      expect(ids(next.rows.toArray())).toEqual(
        ids(filterRows(null, source, filter).rows.toArray()),
      );
      // taken in as a change of the same list, so the view keeps its place
      expect(next.rows.changesSince(filtered.rows)).not.toBeNull();
      filtered = next;
    }
  });

  it('filters anew when the filter or the list was replaced', () => {
    const source = LogList.from(entries(0, 20));
    const byText = filterRows(null, source, { text: 'write', level: '' });
    const byLevel = filterRows(byText, source, { text: '', level: 'error' });
    expect(byLevel.rows.toArray().every((e) => isErrorEntry(e))).toBe(true);
    const replaced = LogList.from(entries(100, 110));
    expect(ids(filterRows(byLevel, replaced, byLevel.filter).rows.toArray())).toEqual(
      ids(filterRows(null, replaced, byLevel.filter).rows.toArray()),
    );
  });
});
