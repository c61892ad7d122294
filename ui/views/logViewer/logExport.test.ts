import { expect, it } from 'vitest';
import type { McpLogEntry, ToolCallLogEntry } from '../../stores/mcpLogStore';
import { downloadFileName, downloadText } from './logExport';

const failedCall: ToolCallLogEntry = {
  id: '1',
  timestamp: new Date(Date.UTC(2025, 0, 31, 9, 5, 7, 123)),
  serverId: 'fs',
  type: 'tool_call',
  toolName: 'write_file',
  arguments: { path: '/tmp/a.txt', lines: [1, 2] },
  result: 'never shown',
  error: 'Permission denied',
  success: false,
};

const lineWithoutExtra: McpLogEntry = {
  id: '2',
  timestamp: new Date(Date.UTC(2025, 0, 31, 9, 5, 6, 4)),
  serverId: 'fs',
  type: 'stdout_error',
  level: 'warning',
  logger: 'mcp.fs',
  message: 'low on space',
  extra: undefined,
  notificationType: undefined,
  requestType: undefined,
  requestId: undefined,
  rawException: undefined,
};

const lineWithExtra: McpLogEntry = {
  ...lineWithoutExtra,
  id: '3',
  timestamp: new Date(Date.UTC(2025, 0, 31, 9, 5, 5, 0)),
  type: 'log',
  level: undefined,
  logger: undefined,
  message: 'started',
  extra: { pid: 42 },
};

const successfulCall: ToolCallLogEntry = {
  ...failedCall,
  id: '4',
  timestamp: new Date(Date.UTC(2025, 0, 31, 9, 5, 4, 999)),
  toolName: 'stat',
  arguments: undefined,
  result: { size: 3 },
  success: true,
};

it('writes every kind of entry in list order, without a line feed after the last block', () => {
  expect(downloadText([failedCall, lineWithoutExtra, lineWithExtra, successfulCall])).toBe(
    [
      '2025-01-31T09:05:07.123Z [TOOL_CALL-ERROR] write_file',
      'Arguments: {',
      '  "path": "/tmp/a.txt",',
      '  "lines": [',
      '    1,',
      '    2',
      '  ]',
      '}',
      'Result: Permission denied',
      '---',
      '2025-01-31T09:05:06.004Z [STDOUT_ERROR-WARNING] mcp.fs',
      'Message: low on space',
      '---',
      '2025-01-31T09:05:05.000Z [LOG] ',
      'Message: started',
      'Extra: {',
      '  "pid": 42',
      '}',
      '---',
      '2025-01-31T09:05:04.999Z [TOOL_CALL-SUCCESS] stat',
      'Arguments: {}',
      'Result: {',
      '  "size": 3',
      '}',
      '---',
    ].join('\n'),
  );
});

it.each([
  ['absent', undefined],
  ['null', null],
])('writes no "Extra" line when the extra value is %s', (_, extra) => {
  expect(downloadText([{ ...lineWithExtra, extra }])).toBe(
    ['2025-01-31T09:05:05.000Z [LOG] ', 'Message: started', '---'].join('\n'),
  );
});

it('writes a tool call that says nothing of its outcome as an error', () => {
  const text = downloadText([{ ...successfulCall, success: undefined, error: 'lost' }]);
  expect(text.split('\n')[0]).toBe('2025-01-31T09:05:04.999Z [TOOL_CALL-ERROR] stat');
});

it.each([
  {
    name: "the tool's text parts when the tool itself failed",
    entry: {
      error: undefined,
      result: {
        isError: true,
        content: [
          { type: 'text', text: 'ENOENT: no such file' },
          { type: 'image', data: 'AAAA', mimeType: 'image/png' },
          { type: 'text', text: 'check the path' },
        ],
      },
    },
    reason: 'ENOENT: no such file\ncheck the path',
  },
  { name: "the agent's error before the result", entry: {}, reason: 'Permission denied' },
  {
    name: 'the result as JSON when it has no text parts',
    entry: { error: null, result: { isError: true, content: [] } },
    reason: '{\n  "isError": true,\n  "content": []\n}',
  },
])('gives the reason of a failed call: $name', ({ entry, reason }) => {
  const text = downloadText([{ ...failedCall, ...entry }]);
  expect(text).toContain(`\nResult: ${reason}\n---`);
});

it('writes nothing for an empty list', () => {
  expect(downloadText([])).toBe('');
});

it.each([
  [{ serverId: 'gmail', id: 'inst-1' }, 'mcp-gmail-logs.txt'],
  [{ serverId: '', id: 'inst-1' }, 'mcp-inst-1-logs.txt'],
  [{ serverId: '', id: '' }, 'mcp-unknown-logs.txt'],
])('names the file of %j %s', (instance, name) => {
  expect(downloadFileName(instance)).toBe(name);
});
