import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { captureConsole } from '../services/testing/consoleCapture';
import { FakeSidecar } from '../services/testing/fakeSidecar';
import { loadFreshPage, type FreshPage } from '../services/testing/freshModules';
import { clientConfigs, exposedServerIds } from './clientConfigs';
import { MCP_REMOTE_PACKAGE } from './mcpRemote';
import { edgeConfig, signedInUser } from './testSupport';

const TOKEN = 'odm-5f0c2b9e7a41d8c3';
const NEW_TOKEN = 'odm-9e81a0c4b7d2f563';
const API_KEY = 'key-0123456789abcdef';
// Not the usual address: the dialog must show the one the agent names.
const URL = 'http://localhost:9528/mcp';

describe('clientConfigs', () => {
  it('gives every client the endpoint and the whole token as a bearer header', () => {
    const configs = clientConfigs(TOKEN, URL);
    expect(configs.map((c) => c.label)).toEqual([
      'Claude Desktop',
      'Cursor',
      'VS Code',
      'Other clients',
    ]);
    const [claude, cursor, vscode, generic] = configs;
    expect(JSON.parse(claude.text).mcpServers.orbitdesk).toEqual({
      command: 'npx',
      args: ['-y', MCP_REMOTE_PACKAGE, URL, '--header', 'Authorization:${AUTH_HEADER}'],
      env: { AUTH_HEADER: `Bearer ${TOKEN}` },
    });
    expect(JSON.parse(cursor.text).mcpServers.orbitdesk).toEqual({
      url: URL,
      headers: { Authorization: `Bearer ${TOKEN}` },
    });
    expect(JSON.parse(vscode.text).servers.orbitdesk).toEqual({
      type: 'http',
      url: URL,
      headers: { Authorization: `Bearer ${TOKEN}` },
    });
    expect(generic.text).toBe(`URL: ${URL}\nHeader: Authorization: Bearer ${TOKEN}`);
  });

  it('pins the bridge to one version and gives it no argument with a space', () => {
    expect(MCP_REMOTE_PACKAGE).toMatch(/^mcp-remote@\d+\.\d+\.\d+$/);
    const { args } = JSON.parse(clientConfigs(TOKEN, URL)[0].text).mcpServers.orbitdesk;
    for (const arg of args) expect(arg).not.toMatch(/\s/);
  });

  it('names only the RUNNING servers as exposed, never the built-in one', () => {
    expect(
      exposedServerIds(
        edgeConfig({
          installedMCPs: {
            orbitdesk: { status: 'RUNNING' },
            everything: { status: 'RUNNING' },
            broken: { status: 'CRASHED' },
            starting: { status: 'STARTING' },
            github: { status: 'RUNNING' },
          },
        }),
      ),
    ).toEqual(['everything', 'github']);
    expect(exposedServerIds(null)).toEqual([]);
  });
});

// Each first render loads Radix and the icons anew: slow on a busy machine.
describe('ConnectClientDialog', { timeout: 60_000 }, () => {
  let sidecar: FakeSidecar;
  let page: FreshPage;
  let output: ReturnType<typeof captureConsole>;
  let writeText: ReturnType<typeof vi.fn>;
  let current = TOKEN;

  async function openDialog() {
    const { ConnectClientDialog } = await import('./ConnectClientDialog');
    render(<ConnectClientDialog open onOpenChange={() => {}} />);
    await screen.findByTestId('gateway-token');
  }

  const shownText = () => document.body.textContent ?? '';

  beforeEach(async () => {
    output = captureConsole();
    current = TOKEN;
    sidecar = await FakeSidecar.start();
    sidecar.on('get_mcp_access', (_request, reply) =>
      reply({ result: { status: 'success', url: URL, token: current } }),
    );
    sidecar.on('regenerate_mcp_access', (_request, reply) => {
      current = NEW_TOKEN;
      reply({ result: { status: 'success', url: URL, token: current } });
    });
    page = await loadFreshPage(sidecar.url);
    page.useAuthStore.setState({
      user: signedInUser({ apiKey: API_KEY }),
    });
    await page.PythonService.initialize();
    writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
  });

  afterEach(async () => {
    cleanup();
    page.PythonService.socket.disconnect();
    vi.unstubAllGlobals();
    vi.unstubAllEnvs();
    vi.restoreAllMocks();
    await sidecar.stop();
  });

  it("shows the agent's token masked, copies it whole, and never uses the API key", async () => {
    await openDialog();
    expect(sidecar.requestsFor('get_mcp_access')[0].params).toEqual({});
    expect(screen.getByText(URL)).toBeInTheDocument();
    expect(screen.getByTestId('gateway-token')).toHaveTextContent('odm-5f0c...');
    expect(shownText()).not.toContain(TOKEN);

    await act(async () =>
      fireEvent.click(screen.getByRole('button', { name: 'Copy Claude Desktop configuration' })),
    );
    expect(writeText).toHaveBeenLastCalledWith(clientConfigs(TOKEN, URL)[0].text);
    await act(async () =>
      fireEvent.click(screen.getByRole('button', { name: 'Copy access token' })),
    );
    expect(writeText).toHaveBeenLastCalledWith(TOKEN);

    for (const tab of ['Claude Desktop', 'Cursor', 'VS Code', 'Other clients']) {
      fireEvent.click(screen.getByRole('tab', { name: tab }));
      fireEvent.click(screen.getByRole('button', { name: `Copy ${tab} configuration` }));
    }
    fireEvent.click(screen.getByRole('button', { name: 'Show token' }));
    expect(shownText()).not.toContain(API_KEY);
    for (const [copied] of writeText.mock.calls) expect(copied).not.toContain(API_KEY);
    expect(output.fullOutput()).not.toContain(TOKEN);
  });

  it('shows the token when asked, in the chosen client configuration too', async () => {
    await openDialog();
    fireEvent.click(screen.getByRole('button', { name: 'Show token' }));
    expect(screen.getByTestId('gateway-token')).toHaveTextContent(TOKEN);
    fireEvent.click(screen.getByRole('tab', { name: 'VS Code' }));
    const snippet = document.querySelector('pre')?.textContent ?? '';
    expect(snippet).toContain('"type": "http"');
    expect(snippet).toContain(`Bearer ${TOKEN}`);
    fireEvent.click(screen.getByRole('button', { name: 'Hide token' }));
    expect(shownText()).not.toContain(TOKEN);
  });

  it('regenerates the token and puts the new one in the field and every snippet', async () => {
    await openDialog();
    fireEvent.click(screen.getByRole('button', { name: 'Show token' }));
    fireEvent.click(screen.getByRole('button', { name: 'Regenerate' }));
    await waitFor(() => expect(screen.getByTestId('gateway-token')).toHaveTextContent(NEW_TOKEN));
    expect(sidecar.requestsFor('regenerate_mcp_access')).toHaveLength(1);
    expect(document.querySelector('pre')?.textContent).toContain(`Bearer ${NEW_TOKEN}`);
    expect(shownText()).not.toContain(TOKEN);
    fireEvent.click(screen.getByRole('button', { name: 'Copy Claude Desktop configuration' }));
    await waitFor(() =>
      expect(writeText).toHaveBeenLastCalledWith(clientConfigs(NEW_TOKEN, URL)[0].text),
    );
  });

  it.each([
    {
      name: 'an agent without the method',
      answer: { error: { code: -32601, message: 'Method not found' } },
      says: 'This agent issues no access tokens for AI clients: update the app.',
    },
    {
      name: 'an answer without a token',
      answer: { result: { status: 'success', url: URL } },
      says: 'Could not get the access token: The agent gave no endpoint access token',
    },
  ])('says so and shows no key for $name', async ({ answer, says }) => {
    sidecar.on('get_mcp_access', (_request, reply) => reply(answer));
    const { ConnectClientDialog } = await import('./ConnectClientDialog');
    render(<ConnectClientDialog open onOpenChange={() => {}} />);
    expect(await screen.findByRole('alert')).toHaveTextContent(says);
    expect(screen.queryByTestId('gateway-token')).not.toBeInTheDocument();
    expect(shownText()).not.toContain(API_KEY);
  });

  it('names the running servers apart from the built-in tools, each once', async () => {
    page.useEdgeConfigStore.getState().setConfig(
      edgeConfig({
        installedMCPs: {
          orbitdesk: { status: 'RUNNING' },
          everything: { status: 'RUNNING' },
          other: { status: 'ERROR' },
        },
      }),
    );
    await openDialog();
    expect(screen.getByTestId('gateway-exposed')).toHaveTextContent(
      'Tools offered now: those of everything, and the built-in OrbitDesk tools.',
    );
  });
});
