import { describe, expect, it } from 'vitest';
import { mcpLogEntry, toolCallEntry } from './activityEntries';
import { guardEdgeConfig } from './valueGuards';

describe('pushed edge configuration', () => {
  it('keeps a well-typed record as it is, unknown fields included', () => {
    const pushed = {
      id: 'e1',
      name: 'Lab',
      workspacepaths: ['/home/ada'],
      ownerId: 'o1',
      status: 'ONLINE',
      isShellEnabled: true,
      isFileSystemEnabled: false,
      createdAt: 1_700_000_000,
      installedMCPs: {
        gh: { id: 'gh', args: ['-y'], env: { T: 'x' }, tools: [{ name: 't' }], extra: 1 },
      },
      mcp_json: { mcpServers: { gh: { command: 'npx', args: [], env: {} } }, other: { a: 1 } },
      mcp_config_path: '/home/ada/.orbitdesk/mcp.json',
      futureField: { any: 'thing' },
    };
    expect(guardEdgeConfig(pushed)).toEqual({ record: pushed, dropped: [] });
  });

  it.each([
    { payload: { status: 7, name: 'Lab' }, dropped: ['status'], kept: { name: 'Lab' } },
    { payload: { name: { first: 'x' }, id: 12 }, dropped: ['name', 'id'] },
    { payload: { mcp_config_path: ['a'] }, dropped: ['mcp_config_path'] },
    { payload: { workspacepaths: ['/a', 3] }, dropped: ['workspacepaths'] },
    { payload: { createdAt: '2026' }, dropped: ['createdAt'] },
    { payload: { isShellEnabled: 'false' }, dropped: ['isShellEnabled'] },
    { payload: { name: null }, dropped: ['name'] },
    { payload: { installedMCPs: [] }, dropped: ['installedMCPs'] },
    {
      payload: { installedMCPs: { gh: { status: 3, args: 'x', env: { A: 1 } }, bad: 'entry' } },
      dropped: [
        'installedMCPs.gh.status',
        'installedMCPs.gh.args',
        'installedMCPs.gh.env',
        'installedMCPs.bad',
      ],
      kept: { installedMCPs: { gh: {} } },
    },
    {
      payload: { mcp_json: { mcpServers: { a: { command: 1, args: ['ok'] }, b: null }, x: 1 } },
      dropped: ['mcp_json.mcpServers.a.command', 'mcp_json.mcpServers.b'],
      kept: { mcp_json: { mcpServers: { a: { args: ['ok'] } }, x: 1 } },
    },
    {
      payload: { mcp_json: { mcpServers: 'none' } },
      dropped: ['mcp_json.mcpServers'],
      kept: { mcp_json: {} },
    },
  ])('drops only the wrong-typed fields of $payload', ({ payload, dropped, kept = {} }) => {
    expect(guardEdgeConfig(payload)).toEqual({ record: kept, dropped });
  });

  it('leaves the pushed record untouched', () => {
    const entry = { status: 3, id: 'gh' };
    guardEdgeConfig({ installedMCPs: { gh: entry } });
    expect(entry).toEqual({ status: 3, id: 'gh' });
  });
});

describe('activity entries', () => {
  it('writes out log texts of another type and keeps strings', () => {
    const entry = mcpLogEntry({
      message: { text: 'started', pid: 4 },
      level: 40,
      logger: 'mcp.github',
      type: 5,
    } as never);
    expect(entry).toMatchObject({
      message: '{"text":"started","pid":4}',
      level: '40',
      logger: 'mcp.github',
      type: 'log',
      serverId: 'github',
    });
  });

  it.each([
    [{ server_id: 42, logger: 'mcp.slack' }, 'slack'],
    [{ server_id: 42, logger: { name: 'x' } }, 'unknown'],
    [{ server_id: ['a'] }, 'unknown'],
  ])('files a log whose server or logger is not a text: %j', (payload, serverId) => {
    expect(mcpLogEntry(payload as never).serverId).toBe(serverId);
  });

  it('keeps a tool call, without the fields of another type', () => {
    const entry = toolCallEntry({
      server_id: { id: 'gh' },
      call_tool: 7,
      success: 'yes',
      arguments: { q: 1 },
    } as never);
    expect(entry).toMatchObject({
      serverId: undefined,
      toolName: undefined,
      success: undefined,
      arguments: { q: 1 },
      type: 'tool_call',
    });
  });
});
