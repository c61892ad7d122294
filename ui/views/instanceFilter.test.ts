import { describe, expect, it } from 'vitest';
import { deriveMcpInstances } from '../stores/mcpInstances';
import type { EdgeConfig, McpInstance } from '../stores/edgeConfigStore';
import {
  candidateCategories,
  filterCandidates,
  gridCandidates,
  searchableCandidates,
} from './instanceFilter';

const installed = (
  serverId: string,
  command: string,
  args: string[],
  extra: Partial<McpInstance> = {},
): McpInstance => ({ id: serverId, serverId, command, args, env: {}, installing: false, ...extra });

const GMAIL_WORK = installed('gmail-work', 'npx', ['-y', '@orbitdesk/server-gmail-autoauth-mcp']);
const DRIVE = installed('google-drive', 'npx', ['-y', '@modelcontextprotocol/server-gdrive']);
const CUSTOM_NODE = installed('my-script', 'node', ['/srv/mcp/index.js']);
const CUSTOM_UV = installed('notes', 'uvx', ['notes-mcp'], {
  serverInfo: { title: 'Field Notes', description: 'Keeps notes from the field' },
});
const SLACK = installed('team-chat', 'npx', ['-y', 'slack-mcp-server']);
const INSTANCES = [GMAIL_WORK, DRIVE, CUSTOM_NODE, SLACK, CUSTOM_UV];

describe('candidateCategories', () => {
  it.each([
    [[], ['All', 'Built-in']],
    [INSTANCES, ['All', 'Built-in', 'Communication', 'Cloud Storage', 'Custom']],
    [
      [CUSTOM_NODE, DRIVE, GMAIL_WORK],
      ['All', 'Built-in', 'Custom', 'Cloud Storage', 'Communication'],
    ],
    [[installed('x', 'builtin', [])], ['All', 'Built-in']],
  ])('for %# servers', (instances, expected) => {
    expect(candidateCategories(searchableCandidates(instances))).toEqual(expected);
  });
});

describe('filterCandidates', () => {
  it.each([
    ['All', '', ['orbitdesk', 'gmail-work', 'google-drive', 'my-script', 'team-chat', 'notes']],
    ['Built-in', '', ['orbitdesk']],
    ['Custom', '', ['my-script', 'notes']],
    ['Communication', '', ['gmail-work', 'team-chat']],
    ['Database', '', []],
    ['All', 'custom mcp', ['my-script']],
    ['All', 'CUSTOM MCP', ['my-script']],
    ['All', 'field notes', ['notes']],
    ['All', 'from the field', ['notes']],
    ['All', '/srv/mcp', ['my-script']],
    ['All', 'drive', ['google-drive']],
    ['All', 'TEAM-CHAT', ['team-chat']],
    ['All', 'file and shell', ['orbitdesk']],
    ['Custom', 'node', ['my-script']],
    ['Communication', 'drive', []],
    ['All', 'no such text', []],
  ])('category %s, search %j', (category, search, expected) => {
    const shown = filterCandidates(searchableCandidates(INSTANCES), category, search);
    expect(shown.map((i) => i.serverId)).toEqual(expected);
  });
});

describe('the built-in card', () => {
  const agentRecord = (installedMCPs: EdgeConfig['installedMCPs']) =>
    deriveMcpInstances({ installedMCPs, mcp_json: { mcpServers: {} } }, {});

  it('stands first once, also when the agent lists its built-in server', () => {
    const instances = agentRecord({
      a: { command: 'node', args: ['a.js'] },
      orbitdesk: {
        serverId: 'orbitdesk',
        id: 'orbitdesk-builtin',
        status: 'RUNNING',
        tools: [{}, {}],
      },
    });
    const candidates = gridCandidates(instances);
    expect(candidates.map((c) => c.serverId)).toEqual(['orbitdesk', 'a']);
    expect(candidates[0]).toMatchObject({
      id: 'orbitdesk-builtin',
      command: 'builtin',
      args: [],
      status: 'RUNNING',
      tools: [{}, {}],
    });
  });

  it('has no status when the agent does not list it', () => {
    const [builtin] = gridCandidates([]);
    expect(builtin).toEqual({
      id: 'orbitdesk-builtin',
      registryId: 'orbitdesk',
      serverId: 'orbitdesk',
      command: 'builtin',
      args: [],
      env: {},
      installing: false,
    });
  });
});
