import { describe, expect, it } from 'vitest';
import { aiClientById } from './clientTable';
import { serverMapOf } from './configEdits';
import { freeServerId, sameLaunch, serversOf, type FoundServer } from './importServers';
import { MCP_REMOTE_PACKAGE } from '../mcpRemote';

const found = (id: string, text: string) => {
  const client = aiClientById(id)!;
  return serversOf(client, serverMapOf(client, text)).map(({ name, kind, launch }) => ({
    name,
    kind,
    launch,
  }));
};

const memory = {
  command: 'npx',
  args: ['-y', '@modelcontextprotocol/server-memory'],
  env: { MEMORY_FILE: '/tmp/m.json' },
};
const bridge = (url: string, headerArgs: string[], env: Record<string, string>) => ({
  command: 'npx',
  args: ['-y', MCP_REMOTE_PACKAGE, url, ...headerArgs],
  env,
});

describe('reading the servers of each format', () => {
  it.each([
    {
      id: 'claude-desktop',
      text: JSON.stringify({ mcpServers: { memory, orbitdesk: { command: 'npx', args: [] } } }),
      expected: [{ name: 'memory', kind: 'stdio', launch: memory }],
    },
    {
      id: 'vscode',
      text: `{
  // comments and trailing commas
  "servers": {
    "memory": { "type": "stdio", "command": "npx", "args": ["-y", "@modelcontextprotocol/server-memory"], "env": { "MEMORY_FILE": "/tmp/m.json" }, },
    "gh": { "type": "http", "url": "https://gh.example/mcp", "headers": { "Authorization": "Bearer ghp_1" } },
  },
}`,
      expected: [
        { name: 'memory', kind: 'stdio', launch: memory },
        {
          name: 'gh',
          kind: 'remote',
          launch: bridge('https://gh.example/mcp', ['--header', 'Authorization:${AUTH_HEADER}'], {
            AUTH_HEADER: 'Bearer ghp_1',
          }),
        },
      ],
    },
    {
      id: 'windsurf',
      text: '{"mcpServers":{"docs":{"serverUrl":"https://docs.example/mcp","headers":{"X-Api-Key":"k1"}}}}',
      expected: [
        {
          name: 'docs',
          kind: 'remote',
          launch: bridge(
            'https://docs.example/mcp',
            ['--header', 'X-Api-Key:${HEADER_X_API_KEY}'],
            {
              HEADER_X_API_KEY: 'k1',
            },
          ),
        },
      ],
    },
    {
      id: 'gemini-cli',
      text: '{"mcpServers":{"web":{"httpUrl":"https://web.example/mcp"},"broken":{"timeout":3}}}',
      expected: [
        { name: 'web', kind: 'remote', launch: bridge('https://web.example/mcp', [], {}) },
      ],
    },
    {
      id: 'zed',
      text: `{
  "context_servers": {
    "new-form": { "command": "uvx", "args": ["mcp-server-git"] },
    "old-form": { "command": { "path": "node", "args": ["s.js"], "env": { "A": "1" } } },
  },
}`,
      expected: [
        {
          name: 'new-form',
          kind: 'stdio',
          launch: { command: 'uvx', args: ['mcp-server-git'], env: {} },
        },
        {
          name: 'old-form',
          kind: 'stdio',
          launch: { command: 'node', args: ['s.js'], env: { A: '1' } },
        },
      ],
    },
    {
      id: 'codex',
      text: `[mcp_servers.memory]
command = "npx"
args = ["-y", "@modelcontextprotocol/server-memory"]

[mcp_servers.memory.env]
MEMORY_FILE = "/tmp/m.json"

[mcp_servers.remote]
url = "https://r.example/mcp"
http_headers = { Authorization = "Bearer r1" }
`,
      expected: [
        { name: 'memory', kind: 'stdio', launch: memory },
        {
          name: 'remote',
          kind: 'remote',
          launch: bridge('https://r.example/mcp', ['--header', 'Authorization:${AUTH_HEADER}'], {
            AUTH_HEADER: 'Bearer r1',
          }),
        },
      ],
    },
    { id: 'cursor', text: '', expected: [] },
  ])('$id', ({ id, text, expected }) => {
    expect(found(id, text)).toEqual(expected);
  });
});

describe('telling imported servers apart from installed ones', () => {
  const launch: FoundServer['launch'] = memory;
  it.each([
    { record: { ...memory }, same: true },
    { record: { ...memory, env: {} }, same: false },
    {
      record: { ...memory, args: ['-y', '@modelcontextprotocol/server-memory', '--x'] },
      same: false,
    },
    { record: { ...memory, command: 'bunx' }, same: false },
    {
      record: { command: 'npx', args: memory.args, env: { MEMORY_FILE: '/tmp/other' } },
      same: false,
    },
    { record: undefined, same: false },
  ])('same launch: $same', ({ record, same }) => {
    expect(sameLaunch(launch, record)).toBe(same);
  });

  it('gives a clashing id the first free suffix', () => {
    expect(freeServerId('memory', new Set(['github']))).toBe('memory');
    expect(freeServerId('memory', new Set(['memory']))).toBe('memory-2');
    expect(freeServerId('memory', new Set(['memory', 'memory-2', 'memory-3']))).toBe('memory-4');
    expect(freeServerId('orbitdesk', new Set(['orbitdesk']))).toBe('orbitdesk-2');
  });
});
