import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../stores/authStore';
import { useEdgeConfigStore } from '../stores/edgeConfigStore';
import { clientConfigs, exposedServerIds, GATEWAY_URL } from './clientConfigs';
import { ConnectClientDialog } from './ConnectClientDialog';
import { edgeConfig, resetStores, signedInUser } from './testSupport';

const KEY = 'key-0123456789abcdef';

describe('clientConfigs', () => {
  it('gives every client the endpoint and the whole key as a bearer header', () => {
    const configs = clientConfigs(KEY);
    expect(configs.map((c) => c.label)).toEqual([
      'Claude Desktop',
      'Cursor',
      'VS Code',
      'Other clients',
    ]);
    const [claude, cursor, vscode, generic] = configs;
    expect(JSON.parse(claude.text).mcpServers.orbitdesk).toEqual({
      command: 'npx',
      args: ['-y', 'mcp-remote', GATEWAY_URL, '--header', `Authorization:Bearer ${KEY}`],
    });
    expect(JSON.parse(cursor.text).mcpServers.orbitdesk).toEqual({
      url: GATEWAY_URL,
      headers: { Authorization: `Bearer ${KEY}` },
    });
    expect(JSON.parse(vscode.text).servers.orbitdesk).toEqual({
      type: 'http',
      url: GATEWAY_URL,
      headers: { Authorization: `Bearer ${KEY}` },
    });
    expect(generic.text).toContain(`Authorization: Bearer ${KEY}`);
  });

  it('names only the RUNNING servers as exposed', () => {
    expect(
      exposedServerIds(
        edgeConfig({
          installedMCPs: {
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

describe('ConnectClientDialog', () => {
  let writeText: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    resetStores();
    useAuthStore.setState({ user: signedInUser({ apiKey: KEY }) });
    writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
  });

  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  // The first render of the dialog loads Radix and the icons: slow on a busy machine.
  it('shows the key masked and copies it whole', { timeout: 20_000 }, async () => {
    render(<ConnectClientDialog open onOpenChange={() => {}} />);
    expect(screen.getByText(GATEWAY_URL)).toBeInTheDocument();
    expect(screen.getByTestId('gateway-key')).toHaveTextContent('key-0123...');
    expect(document.body.textContent).not.toContain(KEY);

    await act(async () =>
      fireEvent.click(screen.getByRole('button', { name: 'Copy Claude Desktop configuration' })),
    );
    expect(writeText).toHaveBeenLastCalledWith(clientConfigs(KEY)[0].text);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy API key' })));
    expect(writeText).toHaveBeenLastCalledWith(KEY);
  });

  it('shows the key when asked, in the chosen client configuration too', () => {
    render(<ConnectClientDialog open onOpenChange={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Show key' }));
    expect(screen.getByTestId('gateway-key')).toHaveTextContent(KEY);
    fireEvent.click(screen.getByRole('tab', { name: 'VS Code' }));
    const snippet = document.querySelector('pre')?.textContent ?? '';
    expect(snippet).toContain('"type": "http"');
    expect(snippet).toContain(KEY);
  });

  it('says which servers are exposed now', () => {
    useEdgeConfigStore.getState().setConfig(
      edgeConfig({
        installedMCPs: { everything: { status: 'RUNNING' }, other: { status: 'ERROR' } },
      }),
    );
    render(<ConnectClientDialog open onOpenChange={() => {}} />);
    expect(screen.getByTestId('gateway-exposed')).toHaveTextContent(
      'Tools exposed now: everything and the built-in OrbitDesk tools.',
    );
  });
});
