import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PythonService } from '../services/pythonService';
import { handleAuthSuccess } from '../stores/authHooks';
import { useAuthStore } from '../stores/authStore';
import { useEdgeConfigStore } from '../stores/edgeConfigStore';
import { App } from './App';
import { edgeConfig, quietConsole, resetStores, signedInUser, stubSidecar } from './testSupport';

beforeEach(() => {
  resetStores();
  stubSidecar();
  quietConsole();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const signInHeading = () => screen.queryByRole('heading', { name: 'Connect your PC to OrbitDesk' });
const mainHeading = () => screen.queryByRole('heading', { name: 'AI Integrations' });

describe('App', () => {
  it('shows the sign-in screen until the agent confirms a sign-in', async () => {
    render(<App />);
    expect(signInHeading()).toBeInTheDocument();
    expect(mainHeading()).not.toBeInTheDocument();

    await act(() => handleAuthSuccess({ apiKey: 'sk-confirmed-1234', name: 'Ada' }));
    expect(mainHeading()).toBeInTheDocument();
    expect(signInHeading()).not.toBeInTheDocument();
  });

  it('returns to the sign-in screen on Logout and forgets the stored sign-in', async () => {
    useAuthStore.setState({
      user: signedInUser({ apiUrl: 'api.example.test' }),
      apiUrl: 'api.example.test',
    });
    localStorage.setItem('currentUser_api.example.test', '{"name":"Ada"}');
    const user = userEvent.setup();
    render(<App />);
    await user.click(screen.getByRole('button', { name: 'Account menu' }));
    expect(await screen.findByText('Version 0.11.125')).toBeInTheDocument();

    await user.click(screen.getByRole('menuitem', { name: 'Logout' }));
    expect(signInHeading()).toBeInTheDocument();
    expect(mainHeading()).not.toBeInTheDocument();
    expect(localStorage.getItem('currentUser_api.example.test')).toBeNull();
  });

  it('treats a signed-out record as no user', () => {
    useAuthStore.setState({ user: { isAuthenticated: false } });
    render(<App />);
    expect(signInHeading()).toBeInTheDocument();
    expect(screen.queryByRole('banner')).not.toBeInTheDocument();
  });

  it('collects activity while mounted, whichever screen is shown', () => {
    const view = render(<App />);
    expect(PythonService.eventListeners.get('mcp_tool_call')?.size).toBe(1);
    expect(PythonService.eventListeners.get('mcp_log')?.size).toBe(1);
    view.unmount();
    expect(PythonService.eventListeners.has('mcp_tool_call')).toBe(false);
    expect(PythonService.eventListeners.has('mcp_log')).toBe(false);
  });
});

describe('IntegrationsScreen title block', () => {
  it.each([
    { path: '/Users/ada/.orbitdesk/mcp.json', line: 'Config: /Users/ada/.orbitdesk/mcp.json' },
    { path: undefined, line: null },
  ])('shows the configuration path line only when known ($path)', ({ path, line }) => {
    useAuthStore.setState({ user: signedInUser() });
    useEdgeConfigStore.getState().setConfig(edgeConfig({ mcp_config_path: path }));
    render(<App />);
    expect(
      screen.getByText(
        'Extend agent capabilities with integrations along the internet and your PC. Discover and install!',
      ),
    ).toBeInTheDocument();
    if (line) expect(screen.getByText(line)).toBeInTheDocument();
    else expect(screen.queryByText(/^Config:/)).not.toBeInTheDocument();
  });
});
