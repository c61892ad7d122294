import { afterEach, expect, it, vi } from 'vitest';
import { useAuthStore } from './stores/authStore';
import { captureConsole } from './services/testing/consoleCapture';
import { installFakeShell, removeFakeShell } from './services/testing/fakeShell';

// The real screens are tested with the views; here only the moment of mounting matters.
vi.mock('./views/App', () => ({
  App: () => <p data-testid="first-screen">{useAuthStore.getState().deeplinkApiKey ?? 'no key'}</p>,
}));

afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

it('mounts the first screen only after the launch link has been read', async () => {
  captureConsole();
  document.body.innerHTML = '<div id="root"></div>';
  let answerArgs!: (args: string[]) => void;
  installFakeShell({
    get_cli_args: () => new Promise<string[]>((resolve) => (answerArgs = resolve)),
  });

  await import('./main');
  await vi.waitFor(() => expect(answerArgs).toBeTypeOf('function'));
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(document.getElementById('root')!.innerHTML).toBe('');

  answerArgs(['/usr/bin/orbitdesk-edge', 'orbitdeskedge://auth/apikey/LINKKEY123']);
  await vi.waitFor(() =>
    expect(document.querySelector('[data-testid="first-screen"]')?.textContent).toBe('LINKKEY123'),
  );
  expect(useAuthStore.getState().shouldAutoLogin).toBe(true);
});
