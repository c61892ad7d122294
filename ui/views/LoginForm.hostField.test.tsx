import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { captureConsole } from '../services/testing/consoleCapture';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ShellBridge } from '../services/shellBridge';
import { useAuthStore } from '../stores/authStore';
import { LoginForm } from './LoginForm';
import { resetStores, stubSidecar } from './testSupport';

// A host from the environment that is not the service's own, so the host line is offered.
const ENV_HOST = 'staging.example.test';

let sidecar: ReturnType<typeof stubSidecar>;

beforeEach(() => {
  resetStores();
  sidecar = stubSidecar();
  captureConsole();
  vi.spyOn(ShellBridge, 'getEnvVar').mockResolvedValue(ENV_HOST);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function clickHostLine(times: number) {
  const user = userEvent.setup();
  const line = await screen.findByText(`API: ${ENV_HOST}`);
  for (let i = 0; i < times; i += 1) await user.click(line);
  return user;
}

describe('LoginForm host field', () => {
  it('stays hidden after six clicks and replaces the host line on the seventh', async () => {
    render(<LoginForm />);
    await clickHostLine(6);
    expect(screen.queryByPlaceholderText('API URL')).not.toBeInTheDocument();
    expect(screen.getByText(`API: ${ENV_HOST}`)).toBeInTheDocument();

    await clickHostLine(1);
    expect(screen.getByPlaceholderText('API URL')).toHaveValue(ENV_HOST);
    expect(screen.queryByText(`API: ${ENV_HOST}`)).not.toBeInTheDocument();
  });

  it('is hidden again, with a fresh count and host, after the screen remounts', async () => {
    const first = render(<LoginForm />);
    const user = await clickHostLine(7);
    await user.clear(screen.getByPlaceholderText('API URL'));
    await user.type(screen.getByPlaceholderText('API URL'), 'typed.example.test');
    first.unmount();

    render(<LoginForm />);
    await clickHostLine(6);
    expect(screen.queryByPlaceholderText('API URL')).not.toBeInTheDocument();
    expect(useAuthStore.getState().apiUrl).toBe(ENV_HOST);
  });

  it.each([
    { typed: 'custom.example.test:8443', sent: 'custom.example.test:8443' },
    { typed: '', sent: ENV_HOST },
  ])(
    'signs in against the typed host, or the resolved one when emptied ("$typed")',
    async ({ typed, sent }) => {
      render(<LoginForm />);
      const user = await clickHostLine(7);
      const hostField = screen.getByPlaceholderText('API URL');
      await user.clear(hostField);
      if (typed) await user.type(hostField, typed);
      expect(useAuthStore.getState().apiUrl).toBe(typed);

      await user.type(screen.getByLabelText('API Key'), 'sk-host');
      await user.click(screen.getByRole('button', { name: 'Connect' }));
      await waitFor(() =>
        expect(sidecar.login).toHaveBeenCalledWith({ apiKey: 'sk-host', apiUrl: sent }),
      );
    },
  );

  it('lets the store resolve the host while the field is hidden', async () => {
    render(<LoginForm />);
    await screen.findByText(`API: ${ENV_HOST}`);
    act(() => useAuthStore.getState().setApiUrl('stale.example.test'));
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('API Key'), 'sk-hidden');
    await user.click(screen.getByRole('button', { name: 'Connect' }));
    await waitFor(() =>
      expect(sidecar.login).toHaveBeenCalledWith({ apiKey: 'sk-hidden', apiUrl: ENV_HOST }),
    );
  });
});
