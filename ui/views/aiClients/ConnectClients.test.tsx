import {
  act,
  cleanup,
  fireEvent,
  render,
  screen,
  waitFor as waitForOnce,
  within,
} from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { captureConsole } from '../../services/testing/consoleCapture';
import { FakeSidecar } from '../../services/testing/fakeSidecar';
import { loadFreshPage, type FreshPage } from '../../services/testing/freshModules';
import { edgeConfig, signedInUser } from '../testSupport';

// The page reads and writes through a real socket: on a loaded machine that takes a while.
const PATIENCE = { timeout: 20_000 };
const waitFor = (check: () => void) => waitForOnce(check, PATIENCE);

const TOKEN = 'odm-5f0c2b9e7a41d8c3a7';
const NEW_TOKEN = 'odm-9e81a0c4b7d2f563b1';
const URL = 'http://127.0.0.1:9528/mcp';

const VSCODE = `{
  // mine
  "servers": {
    "memory": { "command": "npx", "args": ["-y", "@modelcontextprotocol/server-memory"], "env": { "API_TOKEN": "sekret-value-123" } },
  },
}
`;
const CURSOR = '{\n  "mcpServers": {}\n}';

interface FakeFile {
  text: string | null;
  backup: string | null;
}

// Plays the agent's file requests over an in-memory home: versions, conflicts, the one backup.
class FakeFiles {
  files: Record<string, FakeFile> = {};
  installed = new Set<string>();
  /** Changes a file right before the next write(s) of it, as another program would. */
  meddle: Record<string, number> = {};

  version = (id: string) => {
    const text = this.files[id]?.text;
    return text === null || text === undefined ? 'missing' : `v${text.length}-${text}`;
  };

  attach(sidecar: FakeSidecar) {
    sidecar.on('list_ai_clients', (_r, reply) =>
      reply({
        result: {
          status: 'success',
          clients: ['claude-desktop', 'cursor', 'vscode', 'codex'].map((id) => ({
            id,
            installed: this.installed.has(id),
            exists: (this.files[id]?.text ?? null) !== null,
            path: `~/${id}.conf`,
          })),
        },
      }),
    );
    sidecar.on('read_ai_client_config', (request, reply) => {
      const { clientId } = request.params as { clientId: string };
      const file = this.files[clientId];
      reply({
        result: {
          exists: (file?.text ?? null) !== null,
          text: file?.text ?? '',
          version: this.version(clientId),
          backup: file?.backup ?? null,
        },
      });
    });
    sidecar.on('write_ai_client_config', (request, reply) => {
      const { clientId, text, version } = request.params as Record<string, string>;
      if ((this.meddle[clientId] ?? 0) > 0) {
        this.meddle[clientId] -= 1;
        this.files[clientId].text += ' ';
      }
      if (version !== this.version(clientId)) {
        reply({
          error: { code: -32002, message: 'The file changed since it was read', data: 'changed' },
        });
        return;
      }
      const file = (this.files[clientId] ??= { text: null, backup: null });
      if (file.text !== null && file.backup === null) file.backup = file.text;
      file.text = text;
      reply({ result: { status: 'success', version: this.version(clientId) } });
    });
  }
}

describe('AI clients in the connect dialog', { timeout: 120_000 }, () => {
  let sidecar: FakeSidecar;
  let page: FreshPage;
  let output: ReturnType<typeof captureConsole>;
  let files: FakeFiles;
  let token = TOKEN;

  beforeEach(async () => {
    output = captureConsole();
    token = TOKEN;
    sidecar = await FakeSidecar.start();
    sidecar.on('get_mcp_access', (_r, reply) =>
      reply({ result: { status: 'success', url: URL, token } }),
    );
    sidecar.on('regenerate_mcp_access', (_r, reply) => {
      token = NEW_TOKEN;
      reply({ result: { status: 'success', url: URL, token } });
    });
    sidecar.on('update_edge_config', (_r, reply) => reply({ result: { status: 'success' } }));
    files = new FakeFiles();
    files.attach(sidecar);
    page = await loadFreshPage(sidecar.url);
    page.useAuthStore.setState({ user: signedInUser() });
    await page.PythonService.initialize();
  });

  afterEach(async () => {
    cleanup();
    page.PythonService.socket.disconnect();
    vi.restoreAllMocks();
    await sidecar.stop();
  });

  async function openDialog() {
    const { ConnectClientDialog } = await import('../ConnectClientDialog');
    render(<ConnectClientDialog open onOpenChange={() => {}} />);
    await screen.findByTestId('gateway-token', {}, PATIENCE);
  }
  const row = (id: string) => screen.getByTestId(`ai-client-${id}`);
  const stateOf = (id: string) => row(id).getAttribute('data-state');
  const click = (element: HTMLElement) => act(async () => fireEvent.click(element));

  it('connects and disconnects a client with one click, giving its file back byte for byte', async () => {
    files.installed = new Set(['cursor', 'vscode']);
    files.files = {
      cursor: { text: CURSOR, backup: null },
      vscode: { text: VSCODE, backup: null },
    };
    await openDialog();
    await waitFor(() => expect(stateOf('cursor')).toBe('absent'));
    expect(stateOf('claude-desktop')).toBe('not-installed');
    expect(within(row('claude-desktop')).queryByRole('button')).toBeNull();

    await click(within(row('cursor')).getByRole('button', { name: 'Connect Cursor' }));
    await waitFor(() => expect(stateOf('cursor')).toBe('connected'));
    expect(JSON.parse(files.files.cursor.text!).mcpServers.orbitdesk).toEqual({
      url: URL,
      headers: { Authorization: `Bearer ${TOKEN}` },
    });
    expect(files.files.vscode.text).toBe(VSCODE);

    await click(within(row('cursor')).getByRole('button', { name: 'Disconnect Cursor' }));
    await waitFor(() => expect(stateOf('cursor')).toBe('absent'));
    expect(files.files.cursor.text).toBe(CURSOR);
    expect(document.body.textContent).not.toContain(TOKEN);
    expect(output.fullOutput()).not.toContain(TOKEN);
  });

  it('says where a file fails to parse and never writes it', async () => {
    files.installed = new Set(['cursor']);
    files.files = { cursor: { text: '{\n  "mcpServers": {\n    "a": 1,\n  }\n}', backup: null } };
    await openDialog();
    await waitFor(() => expect(stateOf('cursor')).toBe('problem'));
    expect(row('cursor')).toHaveTextContent('line 4, column 3');
    expect(within(row('cursor')).queryByRole('button')).toBeNull();
    expect(sidecar.requestsFor('write_ai_client_config')).toHaveLength(0);
  });

  it('reads again and retries once when the file changed, then reports a second change', async () => {
    files.installed = new Set(['cursor']);
    files.files = { cursor: { text: CURSOR, backup: null } };
    files.meddle.cursor = 1;
    await openDialog();
    await waitFor(() => expect(stateOf('cursor')).toBe('absent'));
    await click(within(row('cursor')).getByRole('button', { name: 'Connect Cursor' }));
    await waitFor(() => expect(stateOf('cursor')).toBe('connected'));
    expect(sidecar.requestsFor('write_ai_client_config')).toHaveLength(2);

    files.meddle.cursor = 2;
    await click(within(row('cursor')).getByRole('button', { name: 'Disconnect Cursor' }));
    await waitFor(() =>
      expect(row('cursor')).toHaveTextContent('The file changed since it was read'),
    );
    expect(stateOf('cursor')).toBe('connected');
    expect(sidecar.requestsFor('write_ai_client_config')).toHaveLength(4);
  });

  it('puts a new token into every connected client and leaves the others alone', async () => {
    files.installed = new Set(['cursor', 'codex', 'vscode']);
    files.files = {
      cursor: { text: CURSOR, backup: null },
      codex: { text: 'model = "o3"\n', backup: null },
      vscode: { text: VSCODE, backup: null },
    };
    await openDialog();
    await waitFor(() => expect(stateOf('codex')).toBe('absent'));
    await click(within(row('cursor')).getByRole('button', { name: 'Connect Cursor' }));
    await waitFor(() => expect(stateOf('cursor')).toBe('connected'));
    await click(within(row('codex')).getByRole('button', { name: 'Connect Codex CLI' }));
    await waitFor(() => expect(stateOf('codex')).toBe('connected'));

    await click(screen.getByRole('button', { name: 'Regenerate' }));
    await waitFor(() => expect(files.files.codex.text).toContain(`Bearer ${NEW_TOKEN}`));
    await waitFor(() => expect(files.files.cursor.text).toContain(`Bearer ${NEW_TOKEN}`));
    expect(files.files.cursor.text).not.toContain(TOKEN);
    expect(files.files.vscode.text).toBe(VSCODE);
    await waitFor(() => expect(stateOf('cursor')).toBe('connected'));
    expect(stateOf('codex')).toBe('connected');
  });

  it('imports a chosen server under a free id, masks its secrets, and marks what is installed', async () => {
    files.installed = new Set(['vscode', 'codex']);
    files.files = {
      vscode: { text: VSCODE, backup: null },
      codex: {
        text: '[mcp_servers.git]\ncommand = "uvx"\nargs = ["mcp-server-git"]\n',
        backup: null,
      },
    };
    page.useEdgeConfigStore.getState().setConfig(
      edgeConfig({
        installedMCPs: { memory: { status: 'RUNNING' }, git: { status: 'RUNNING' } },
        mcp_json: {
          mcpServers: {
            memory: { command: 'node', args: ['m.js'] },
            git: { command: 'uvx', args: ['mcp-server-git'], env: {} },
          },
        },
      }),
    );
    await openDialog();
    await click(screen.getByRole('button', { name: 'Import servers' }));
    const memory = await screen.findByTestId('import-vscode/memory', {}, PATIENCE);
    expect(memory).toHaveTextContent('API_TOKEN=***');
    expect(document.body.textContent).not.toContain('sekret-value-123');
    expect(screen.getByTestId('import-codex/git')).toHaveTextContent('Installed as git');
    const id = within(memory).getByRole('textbox', { name: 'Server id for memory from VS Code' });
    expect(id).toHaveValue('memory-2');

    await click(within(memory).getByRole('checkbox'));
    await click(screen.getByRole('button', { name: 'Import chosen' }));
    await waitFor(() => expect(sidecar.requestsFor('update_edge_config')).toHaveLength(1));
    const saved = sidecar.requestsFor('update_edge_config')[0].params as {
      mcp_json: { mcpServers: Record<string, unknown> };
      installedMCPs: Record<string, { status?: string }>;
    };
    expect(saved.mcp_json.mcpServers['memory-2']).toEqual({
      command: 'npx',
      args: ['-y', '@modelcontextprotocol/server-memory'],
      env: { API_TOKEN: 'sekret-value-123' },
    });
    expect(saved.mcp_json.mcpServers.memory).toEqual({ command: 'node', args: ['m.js'] });
    expect(saved.installedMCPs['memory-2'].status).toBe('INSTALLING');
    expect(output.fullOutput()).not.toContain('sekret-value-123');
  });
});
