import { act, cleanup, screen } from '@testing-library/react';
import { captureConsole } from '../services/testing/consoleCapture';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PythonService } from '../services/pythonService';
import { handleAuthSuccess } from '../stores/authHooks';
import { useAuthStore } from '../stores/authStore';
import { useEdgeConfigStore } from '../stores/edgeConfigStore';
import { renderApp } from './renderApp';
import { edgeConfig, resetStores, signedInUser, stubSidecar } from './testSupport';

beforeEach(() => {
  resetStores();
  stubSidecar();
  captureConsole();
});

afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
});

const signInHeading = () => screen.queryByRole('heading', { name: 'Connect your PC to OrbitDesk' });
const mainHeading = () => screen.queryByRole('heading', { name: 'AI Integrations' });

describe('App', async () => {
  it('shows the sign-in screen until the agent confirms a sign-in', async () => {
    await renderApp();
    expect(signInHeading()).toBeInTheDocument();
    expect(mainHeading()).not.toBeInTheDocument();

    await act(() => handleAuthSuccess({ apiKey: 'sk-confirmed-1234', name: 'Ada' }));
    // The main screen's code is fetched on demand.
    expect(await screen.findByRole('heading', { name: 'AI Integrations' })).toBeInTheDocument();
    expect(signInHeading()).not.toBeInTheDocument();
  });

  it('returns to the sign-in screen on Logout and forgets the stored sign-in', async () => {
    useAuthStore.setState({
      user: signedInUser({ apiUrl: 'api.example.test' }),
      apiUrl: 'api.example.test',
    });
    localStorage.setItem('currentUser_api.example.test', '{"name":"Ada"}');
    const user = userEvent.setup();
    await renderApp();
    await user.click(screen.getByRole('button', { name: 'Account menu' }));
    expect(await screen.findByText('Version 0.11.125')).toBeInTheDocument();

    await user.click(screen.getByRole('menuitem', { name: 'Logout' }));
    expect(signInHeading()).toBeInTheDocument();
    expect(mainHeading()).not.toBeInTheDocument();
    expect(localStorage.getItem('currentUser_api.example.test')).toBeNull();
  });

  it('treats a signed-out record as no user', async () => {
    useAuthStore.setState({ user: { isAuthenticated: false } });
    await renderApp();
    expect(signInHeading()).toBeInTheDocument();
    expect(screen.queryByRole('banner')).not.toBeInTheDocument();
  });

  it('collects activity while mounted, whichever screen is shown', async () => {
    const view = await renderApp();
    expect(PythonService.eventListeners.get('mcp_tool_call')?.size).toBe(1);
    expect(PythonService.eventListeners.get('mcp_log')?.size).toBe(1);
    view.unmount();
    expect(PythonService.eventListeners.has('mcp_tool_call')).toBe(false);
    expect(PythonService.eventListeners.has('mcp_log')).toBe(false);
  });
});

describe('values of the wrong type from the agent', async () => {
  it('a pushed configuration with them leaves the main screen usable, with defaults', async () => {
    useAuthStore.setState({ user: signedInUser() });
    await renderApp();
    act(() =>
      PythonService.handlePythonEvent({
        type: 'edge:config_update',
        payload: {
          id: { value: 'edge-1' },
          name: { first: 'Lab' },
          status: 7,
          mcp_config_path: ['/tmp/mcp.json'],
          installedMCPs: { gh: { status: 3, args: 'oops', env: { A: 1 } }, broken: 5 },
          mcp_json: { mcpServers: 'none' },
        },
      }),
    );
    expect(mainHeading()).toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.getByText('Unknown Zive')).toBeInTheDocument();
    expect(screen.getByTitle('Status: OFFLINE')).toBeInTheDocument();
    expect(screen.queryByText(/^Config:/)).not.toBeInTheDocument();
    expect(useEdgeConfigStore.getState().config).toEqual({
      installedMCPs: { gh: {} },
      mcp_json: {},
    });
  });

  it('an "auth_error" whose message is not a text shows the default text', async () => {
    await renderApp();
    act(() =>
      PythonService.handlePythonEvent({
        type: 'auth_error',
        payload: { message: { code: 401, detail: 'revoked' } },
      }),
    );
    expect(screen.getByRole('alert')).toHaveTextContent('Authentication failed without message');
    expect(signInHeading()).toBeInTheDocument();
  });

  it('a screen that still fails to draw shows the notice; a sign-out brings the sign-in back', async () => {
    useAuthStore.setState({ user: signedInUser() });
    // Straight into the store, past the checks at the boundary.
    useEdgeConfigStore.getState().setConfig(edgeConfig({ status: 7 as never }));
    await renderApp();
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Something went wrong while showing this screen.',
    );
    expect(screen.getByRole('button', { name: 'Reload' })).toBeInTheDocument();

    act(() => useAuthStore.setState({ user: { isAuthenticated: false } }));
    expect(signInHeading()).toBeInTheDocument();
  });
});

describe('IntegrationsScreen title block', () => {
  it.each([
    { path: '/Users/ada/.orbitdesk/mcp.json', line: 'Config: /Users/ada/.orbitdesk/mcp.json' },
    { path: undefined, line: null },
  ])('shows the configuration path line only when known ($path)', async ({ path, line }) => {
    useAuthStore.setState({ user: signedInUser() });
    useEdgeConfigStore.getState().setConfig(edgeConfig({ mcp_config_path: path }));
    await renderApp();
    expect(
      screen.getByText(
        'Extend agent capabilities with integrations along the internet and your PC. Discover and install!',
      ),
    ).toBeInTheDocument();
    if (line) expect(screen.getByText(line)).toBeInTheDocument();
    else expect(screen.queryByText(/^Config:/)).not.toBeInTheDocument();
  });
});
