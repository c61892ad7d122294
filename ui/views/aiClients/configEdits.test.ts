import { describe, expect, it } from 'vitest';
import { parse as parseToml } from 'smol-toml';
import { parse as parseJsonc } from 'jsonc-parser';
import { aiClientById, aiClients, type AiClient } from './clientTable';
import { ConfigProblem } from './configProblem';
import { connectedText, connectionOf, disconnectedText, serverMapOf } from './configEdits';
import { MCP_REMOTE_PACKAGE } from '../mcpRemote';

const ACCESS = { url: 'http://127.0.0.1:9528/mcp', authorization: 'Bearer odm-5f0c2b9e7a41d8c3' };
const NEW_ACCESS = { ...ACCESS, authorization: 'Bearer odm-9e81a0c4b7d2f563' };

const client = (id: string): AiClient => {
  const found = aiClientById(id);
  if (!found) throw new Error(`no client ${id}`);
  return found;
};

const crlf = (text: string) => text.replace(/\n/g, '\r\n');

// Real-shaped files: other servers and settings, comments, trailing commas, tabs, Windows line
// ends, empty and missing files. `others` are the servers that must survive every edit.
const files: { name: string; id: string; text: string; others: string[] }[] = [
  {
    name: 'Claude Desktop with a server and a setting',
    id: 'claude-desktop',
    text: `{
  "mcpServers": {
    "filesystem": {
      "command": "npx",
      "args": ["-y", "@modelcontextprotocol/server-filesystem", "/home/ada"]
    }
  },
  "globalShortcut": "Ctrl+Space"
}
`,
    others: ['filesystem'],
  },
  { name: 'Claude Desktop, empty file', id: 'claude-desktop', text: '', others: [] },
  {
    name: 'Claude Code, one line, no user servers, project servers nested',
    id: 'claude-code',
    text: '{"numStartups":3,"projects":{"/home/ada/app":{"mcpServers":{"local":{"command":"x"}}}}}',
    others: [],
  },
  {
    name: 'Cursor, the file it makes (empty map, no final line end)',
    id: 'cursor',
    text: '{\n  "mcpServers": {}\n}',
    others: [],
  },
  {
    name: 'VS Code with comments and trailing commas',
    id: 'vscode',
    text: `// User MCP servers
{
  "inputs": [],
  "servers": {
    // the memory server
    "memory": {
      "command": "npx",
      "args": ["-y", "@modelcontextprotocol/server-memory"], // pinned later
    },
  },
}
`,
    others: ['memory'],
  },
  {
    name: 'VS Code Insiders with Windows line ends and tabs',
    id: 'vscode-insiders',
    text: crlf(
      '{\n\t"servers": {\n\t\t"git": {\n\t\t\t"command": "uvx",\n\t\t\t"args": ["mcp-server-git"]\n\t\t}\n\t}\n}\n',
    ),
    others: ['git'],
  },
  {
    name: 'Windsurf with a remote server, four spaces',
    id: 'windsurf',
    text: '{\n    "mcpServers": {\n        "docs": {\n            "serverUrl": "https://docs.example/mcp"\n        }\n    }\n}\n',
    others: ['docs'],
  },
  {
    name: 'Zed settings with comments and no server map',
    id: 'zed',
    text: `// Zed settings
{
  "theme": "One Dark", // dark for now
  "vim_mode": true,
}
`,
    others: [],
  },
  {
    name: 'Gemini CLI with settings and an HTTP server',
    id: 'gemini-cli',
    text: '{\n  "theme": "Dracula",\n  "mcpServers": {\n    "github": { "httpUrl": "https://api.example/mcp", "headers": { "Authorization": "Bearer ghp_x" } }\n  }\n}\n',
    others: ['github'],
  },
  {
    name: 'Codex with other tables',
    id: 'codex',
    text: `model = "o4-mini"

[mcp_servers.docs]
command = "npx"
args = ["-y", "docs-mcp"]

[mcp_servers.docs.env]
DOCS_TOKEN = "t0k"

[profiles.fast]
model = "o4-mini"
`,
    others: ['docs'],
  },
  {
    name: 'Codex with Windows line ends, our table last',
    id: 'codex',
    text: crlf('# codex\nmodel = "o3"\n\n[mcp_servers.web]\nurl = "https://web.example/mcp"\n'),
    others: ['web'],
  },
  { name: 'Codex, empty file', id: 'codex', text: '', others: [] },
  {
    name: 'LM Studio with a remote server',
    id: 'lm-studio',
    text: '{\n  "mcpServers": {\n    "hf": {\n      "url": "https://hf.example/mcp",\n      "headers": { "Authorization": "Bearer hf_1" }\n    }\n  }\n}\n',
    others: ['hf'],
  },
];

function parsedDocument(c: AiClient, text: string): Record<string, unknown> {
  return (c.format === 'toml' ? parseToml(text) : parseJsonc(text)) as Record<string, unknown>;
}

describe('connect and disconnect', () => {
  it.each(files)('$name: connect writes our entry and keeps the rest', ({ id, text, others }) => {
    const c = client(id);
    const connected = connectedText(c, text, ACCESS);
    expect(connectionOf(c, connected, ACCESS)).toBe('connected');
    expect(connectionOf(c, text, ACCESS)).toBe('absent');
    const before = serverMapOf(c, text);
    const after = serverMapOf(c, connected);
    for (const name of others) expect(after[name]).toEqual(before[name]);
    expect(Object.keys(after).sort()).toEqual([...others, 'orbitdesk'].sort());
    // The rest of the document is the same value.
    const rest = (doc: Record<string, unknown>) => ({ ...doc, [c.serversKey]: undefined });
    expect(rest(parsedDocument(c, connected))).toEqual(rest(parsedDocument(c, text)));
    if (text.includes('\r\n')) expect(connected.replace(/\r\n/g, '')).not.toContain('\n');
  });

  it.each(files)('$name: disconnect gives the file back byte for byte', ({ id, text }) => {
    const c = client(id);
    const connected = connectedText(c, text, ACCESS);
    // With the backup the agent keeps (an empty file has one; a missing file none).
    expect(disconnectedText(c, connected, text === '' ? null : text)).toBe(text);
    // After a new token the entry changed in place; the file still comes back.
    const renewed = connectedText(c, connected, NEW_ACCESS);
    expect(connectionOf(c, renewed, ACCESS)).toBe('outdated');
    expect(connectionOf(c, renewed, NEW_ACCESS)).toBe('connected');
    expect(disconnectedText(c, renewed, text === '' ? null : text)).toBe(text);
  });

  // A backup from before other changes cannot be given back: then only our entry goes, and a
  // server map the app added stays, empty.
  it.each(files.filter((f) => f.text !== ''))(
    '$name: without a usable backup exactly our entry is taken out',
    ({ id, text }) => {
      const c = client(id);
      const connected = connectedText(c, text, ACCESS);
      const disconnected = disconnectedText(c, connected, '{"older": true}');
      if (Object.hasOwn(parsedDocument(c, text), c.serversKey)) {
        expect(disconnected).toBe(text);
      } else {
        expect(parsedDocument(c, disconnected)).toEqual({
          ...parsedDocument(c, text),
          [c.serversKey]: {},
        });
      }
    },
  );

  it('never gives back a backup that holds our entry itself', () => {
    // A file the app made, backed up when the token was renewed: the backup is no original.
    const c = client('cursor');
    const made = connectedText(c, '', ACCESS);
    const renewed = connectedText(c, made, NEW_ACCESS);
    const disconnected = disconnectedText(c, renewed, made);
    expect(connectionOf(c, disconnected, NEW_ACCESS)).toBe('absent');
    expect(connectionOf(c, disconnected, ACCESS)).toBe('absent');
  });

  it('writes the entry in each client format', () => {
    const entryIn = (id: string) =>
      serverMapOf(client(id), connectedText(client(id), '', ACCESS)).orbitdesk;
    const headers = { Authorization: ACCESS.authorization };
    expect(entryIn('claude-desktop')).toEqual({
      command: 'npx',
      args: ['-y', MCP_REMOTE_PACKAGE, ACCESS.url, '--header', 'Authorization:${AUTH_HEADER}'],
      env: { AUTH_HEADER: ACCESS.authorization },
    });
    expect(entryIn('claude-code')).toEqual({ type: 'http', url: ACCESS.url, headers });
    expect(entryIn('cursor')).toEqual({ url: ACCESS.url, headers });
    expect(entryIn('vscode')).toEqual({ type: 'http', url: ACCESS.url, headers });
    expect(entryIn('windsurf')).toEqual({ serverUrl: ACCESS.url, headers });
    expect(entryIn('zed')).toEqual({ url: ACCESS.url, headers });
    expect(entryIn('gemini-cli')).toEqual({ httpUrl: ACCESS.url, headers });
    expect(entryIn('codex')).toEqual({ url: ACCESS.url, http_headers: headers });
    expect(entryIn('lm-studio')).toEqual({ url: ACCESS.url, headers });
    expect(new Set(aiClients.map((c) => c.id)).size).toBe(aiClients.length);
  });

  it('sees an entry pointing elsewhere as outdated', () => {
    const c = client('cursor');
    const other = connectedText(c, '', { ...ACCESS, url: 'http://127.0.0.1:9999/mcp' });
    expect(connectionOf(c, other, ACCESS)).toBe('outdated');
  });
});

describe('files that do not parse', () => {
  it.each([
    { id: 'claude-desktop', text: '{\n  "mcpServers": {},\n}\n', line: 3, column: 1 },
    {
      id: 'cursor',
      text: '{\n  // no comments in strict JSON\n  "mcpServers": {}\n}',
      line: 2,
      column: 3,
    },
    { id: 'vscode', text: '{\n  "servers": {\n    "a": \n  }\n}', line: 4, column: 3 },
    { id: 'zed', text: '[1, 2]', line: 1, column: 1 },
    { id: 'gemini-cli', text: '{ "mcpServers": [] }', line: 1, column: 17 },
    { id: 'codex', text: 'model = "o3"\n[mcp_servers.x\ncommand = "y"\n', line: 2, column: 15 },
  ])('$id: says where ($line:$column) and changes nothing', ({ id, text, line, column }) => {
    const c = client(id);
    let problem: unknown;
    try {
      connectedText(c, text, ACCESS);
    } catch (failure) {
      problem = failure;
    }
    expect(problem).toBeInstanceOf(ConfigProblem);
    expect(problem).toMatchObject({ line, column });
    expect((problem as Error).message).toContain(`line ${line}, column ${column}`);
    expect(() => disconnectedText(c, text, null)).toThrow(ConfigProblem);
  });

  it('refuses a Codex entry it cannot change as a table of its own', () => {
    const c = client('codex');
    const inline = 'mcp_servers = { orbitdesk = { url = "http://old" } }\n';
    expect(() => connectedText(c, inline, ACCESS)).toThrow(/not as its own table/);
  });
});
