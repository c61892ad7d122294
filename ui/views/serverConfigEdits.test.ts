import { describe, expect, it } from 'vitest';
import type { InstalledMcp, McpJson } from '../stores/edgeConfigStore';
import { buildInstalledRecord, removalEdit, saveEdit, serverMapEdit } from './serverConfigEdits';

describe('buildInstalledRecord', () => {
  const mcpJson: McpJson = {
    mcpServers: {
      s: { command: 'npx', args: ['-y', 'pkg'], env: { B: 'new', C: '3' } },
      empty: { command: '', env: {} },
    },
  };
  const old: Record<string, InstalledMcp> = {
    s: {
      serverId: 's',
      id: 'inst-7',
      command: 'node',
      args: ['old.js'],
      env: { A: 'kept', B: 'old' },
      tools: [{ name: 't' }],
      registryId: 'gmail',
      status: 'RUNNING',
      lastError: { message: 'x' },
    },
    empty: { command: 'python', args: ['-m', 'x'] },
  };

  it.each([
    [
      'a new install of an unknown server',
      'fresh',
      undefined,
      true,
      {
        serverId: 'fresh',
        id: 'fresh',
        command: 'node',
        args: [],
        env: {},
        tools: [],
        registryId: 'fresh',
        status: 'INSTALLING',
      },
    ],
    [
      'a settings change of an installed server',
      's',
      old,
      false,
      {
        serverId: 's',
        id: 'inst-7',
        command: 'npx',
        args: ['-y', 'pkg'],
        env: { A: 'kept', B: 'new', C: '3' },
        tools: [{ name: 't' }],
        registryId: 'gmail',
        status: 'STARTING',
        lastError: { message: 'x' },
      },
    ],
    [
      'an empty command and missing arguments',
      'empty',
      old,
      false,
      {
        serverId: 'empty',
        id: 'empty',
        command: '',
        args: ['-m', 'x'],
        env: {},
        tools: [],
        registryId: 'empty',
        status: 'STARTING',
      },
    ],
  ])('%s', (_case, serverId, oldInstalled, isNew, expected) => {
    expect(buildInstalledRecord(serverId, mcpJson, oldInstalled, isNew)).toEqual(expected);
  });
});

describe('edits sent to the agent', () => {
  const config = {
    mcp_json: { mcpServers: { a: { command: 'x', args: [], env: {} } }, other: 1 },
    installedMCPs: { a: { serverId: 'a', status: 'RUNNING' } },
  };

  it('a removal holds exactly the two fields without that server', () => {
    expect(removalEdit(config, 'a')).toEqual({
      mcp_json: { mcpServers: {}, other: 1 },
      installedMCPs: {},
    });
    expect(removalEdit({}, 'a')).toEqual({ mcp_json: { mcpServers: {} }, installedMCPs: {} });
  });

  it('a save under a new id adds a server and leaves the old one in place', () => {
    const edit = saveEdit(
      config,
      { id: 'a', serverId: 'b', command: 'y', args: ['1'], env: { K: 'v' } },
      false,
    );
    expect(Object.keys(edit)).toEqual(['mcp_json', 'installedMCPs']);
    expect(edit.mcp_json).toEqual({
      mcpServers: {
        a: { command: 'x', args: [], env: {} },
        b: { command: 'y', args: ['1'], env: { K: 'v' } },
      },
      other: 1,
    });
    expect(Object.keys(edit.installedMCPs)).toEqual(['a', 'b']);
    expect(edit.installedMCPs.b.status).toBe('STARTING');
  });
});

describe('saving the JSON view', () => {
  const running = { serverId: 'kept', id: 'kept', status: 'RUNNING', tools: [{ name: 't' }] };
  const builtin = { serverId: 'orbitdesk', id: 'orbitdesk', status: 'RUNNING' };
  const config = {
    mcp_json: { mcpServers: { kept: { command: 'node' }, gone: { command: 'x' } }, other: 1 },
    installedMCPs: {
      kept: running,
      gone: { serverId: 'gone', status: 'ERROR' },
      orbitdesk: builtin,
    },
  };

  it('installs a new id as the catalog would, drops a removed one, keeps the rest', () => {
    const servers = {
      kept: { command: 'node', args: ['changed.js'] },
      everything: { command: 'npx', args: ['-y', 'pkg'], env: { K: 'v' } },
    };
    const edit = serverMapEdit(config, servers);
    expect(edit.mcp_json).toEqual({ mcpServers: servers, other: 1 });
    expect(edit.installedMCPs).toEqual({
      kept: running,
      orbitdesk: builtin,
      everything: buildInstalledRecord('everything', edit.mcp_json, {}, true),
    });
    expect(edit.installedMCPs.everything).toMatchObject({
      serverId: 'everything',
      command: 'npx',
      args: ['-y', 'pkg'],
      env: { K: 'v' },
      status: 'INSTALLING',
    });
  });

  it('the same map as saved changes no installed entry', () => {
    const edit = serverMapEdit(config, config.mcp_json.mcpServers);
    expect(edit.installedMCPs).toEqual(config.installedMCPs);
  });
});
