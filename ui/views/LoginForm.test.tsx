import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { captureConsole } from '../services/testing/consoleCapture';
import userEvent from '@testing-library/user-event';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_API_HOST } from '../services/apiConfig';
import { useAuthStore } from '../stores/authStore';
import { LoginForm } from './LoginForm';
import { resetStores, stubSidecar } from './testSupport';

let sidecar: ReturnType<typeof stubSidecar>;
let consoleSpies: ReturnType<typeof captureConsole>['spies'];

beforeEach(() => {
  resetStores();
  sidecar = stubSidecar();
  consoleSpies = captureConsole().spies;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function keyField(): HTMLInputElement {
  return screen.getByLabelText('API Key');
}

describe('LoginForm submit', () => {
  it('sends the key exactly as typed, with the resolved host', async () => {
    const user = userEvent.setup();
    render(<LoginForm />);
    await user.type(keyField(), '  sk-live-123 ');
    await user.click(screen.getByRole('button', { name: 'Connect' }));

    await waitFor(() =>
      expect(sidecar.login).toHaveBeenCalledWith({
        apiKey: '  sk-live-123 ',
        apiUrl: DEFAULT_API_HOST,
      }),
    );
  });

  it('submits on Enter in the key field like the button', async () => {
    const user = userEvent.setup();
    render(<LoginForm />);
    await user.type(keyField(), 'sk-enter{Enter}');
    await waitFor(() => expect(sidecar.login).toHaveBeenCalledTimes(1));
    expect(sidecar.login.mock.calls[0][0].apiKey).toBe('sk-enter');
  });

  it('does not submit an empty key', async () => {
    const user = userEvent.setup();
    render(<LoginForm />);
    await user.click(screen.getByRole('button', { name: 'Connect' }));
    expect(sidecar.initialize).not.toHaveBeenCalled();
    expect(keyField()).toBeRequired();
  });

  it.each([
    { typed: 'deep-link-key-0001', cleared: true },
    { typed: 'another-key-0002', cleared: false },
  ])(
    'clears the deep-link key only when it is the key sent ($typed)',
    async ({ typed, cleared }) => {
      useAuthStore.setState({ deeplinkApiKey: 'deep-link-key-0001' });
      const user = userEvent.setup();
      render(<LoginForm />);
      expect(keyField()).toHaveValue('deep-link-key-0001');

      await user.clear(keyField());
      await user.type(keyField(), typed);
      await user.click(screen.getByRole('button', { name: 'Connect' }));

      await waitFor(() => expect(sidecar.login).toHaveBeenCalled());
      expect(useAuthStore.getState().deeplinkApiKey).toBe(cleared ? null : 'deep-link-key-0001');
    },
  );

  it('shows "Connecting..." and disables the button until the request is answered', async () => {
    let answer!: (value: { status: string; message: string }) => void;
    sidecar.login.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const user = userEvent.setup();
    render(<LoginForm />);
    await user.type(keyField(), 'sk-slow');
    await user.click(screen.getByRole('button', { name: 'Connect' }));

    const busy = await screen.findByRole('button', { name: 'Connecting...' });
    expect(busy).toBeDisabled();
    expect(keyField()).toBeEnabled();

    await act(async () => answer({ status: 'success', message: 'sent' }));
    expect(screen.getByRole('button', { name: 'Connect' })).toBeEnabled();
  });

  it('shows a failed attempt and clears the message at the next submission', async () => {
    sidecar.login.mockRejectedValueOnce(new Error('Request timed out: login'));
    let second!: (value: { status: string; message: string }) => void;
    sidecar.login.mockImplementationOnce(() => new Promise((resolve) => (second = resolve)));
    const user = userEvent.setup();
    render(<LoginForm />);
    await user.type(keyField(), 'sk-1');
    await user.click(screen.getByRole('button', { name: 'Connect' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Request timed out: login');

    await user.click(screen.getByRole('button', { name: 'Connect' }));
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    await act(async () => second({ status: 'success', message: 'sent' }));
  });

  it('toggles the key between dots and plain text', async () => {
    const user = userEvent.setup();
    render(<LoginForm />);
    expect(keyField()).toHaveAttribute('type', 'password');
    await user.click(screen.getByRole('button', { name: 'Show API key' }));
    expect(keyField()).toHaveAttribute('type', 'text');
    await user.click(screen.getByRole('button', { name: 'Hide API key' }));
    expect(keyField()).toHaveAttribute('type', 'password');
    expect(sidecar.login).not.toHaveBeenCalled();
  });

  it('shows the version and hides the host line for the service default host', async () => {
    render(<LoginForm />);
    expect(await screen.findByText('Version: 0.11.125')).toBeInTheDocument();
    expect(useAuthStore.getState().apiUrl).toBe(DEFAULT_API_HOST);
    expect(screen.queryByText(/^API:/)).not.toBeInTheDocument();
  });
});

describe('LoginForm automatic sign-in', () => {
  const deepKey = 'dl-secret-key-9f8e7d6c5b4a';

  it('signs in with the deep-link key 500 ms after mounting, logging only its start', async () => {
    vi.useFakeTimers();
    useAuthStore.setState({ deeplinkApiKey: deepKey, shouldAutoLogin: true });
    // As the app mounts it: the development double mount must not lose or repeat the start.
    render(
      <StrictMode>
        <LoginForm />
      </StrictMode>,
    );
    expect(keyField()).toHaveValue(deepKey);
    expect(useAuthStore.getState().shouldAutoLogin).toBe(false);

    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(sidecar.initialize).not.toHaveBeenCalled();

    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(sidecar.initialize).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(sidecar.login).toHaveBeenCalledTimes(1);
    expect(sidecar.login).toHaveBeenCalledWith({ apiKey: deepKey, apiUrl: DEFAULT_API_HOST });
    expect(useAuthStore.getState().deeplinkApiKey).toBeNull();

    const lines = Object.values(consoleSpies).flatMap((spy) =>
      spy.mock.calls.map((call) => call.map(String).join(' ')),
    );
    expect(
      lines.filter(
        (line) => line === '[INFO] [login-form] Auto-login triggered with API key: dl-secre...',
      ),
    ).toHaveLength(1);
    expect(lines.some((line) => line.includes(deepKey))).toBe(false);
  });

  it('starts only once, even after the attempt fails', async () => {
    vi.useFakeTimers();
    sidecar.login.mockRejectedValue(new Error('Failed to connect to WebSocket sidecar'));
    useAuthStore.setState({ deeplinkApiKey: deepKey, shouldAutoLogin: true });
    render(<LoginForm />);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(sidecar.login).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to connect to WebSocket sidecar');
  });

  it('is dropped when the screen goes away before it starts', async () => {
    vi.useFakeTimers();
    useAuthStore.setState({ deeplinkApiKey: deepKey, shouldAutoLogin: true });
    const view = render(<LoginForm />);
    await act(() => vi.advanceTimersByTimeAsync(200));
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(sidecar.initialize).not.toHaveBeenCalled();
  });

  it('does nothing without a deep link', async () => {
    vi.useFakeTimers();
    render(<LoginForm />);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(sidecar.initialize).not.toHaveBeenCalled();
  });
});
