import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { captureConsole } from '../services/testing/consoleCapture';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../stores/authStore';
import { useEdgeConfigStore } from '../stores/edgeConfigStore';
import { EdgeInfoBar } from './EdgeInfoBar';
import { edgeConfig, resetStores, signedInUser, stubSidecar } from './testSupport';

let sidecar: ReturnType<typeof stubSidecar>;
let consoleSpies: ReturnType<typeof captureConsole>['spies'];

beforeEach(() => {
  resetStores();
  sidecar = stubSidecar();
  consoleSpies = captureConsole().spies;
  useAuthStore.setState({ user: signedInUser({ apiUrl: 'api.user.test' }) });
  useEdgeConfigStore
    .getState()
    .setConfig(edgeConfig({ id: 'edge-7f3a9c21', name: 'Studio Mac', status: 'ONLINE' }));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function renameRequests() {
  return sidecar.callPython.mock.calls.filter(([method]) => method === 'update_edge_config');
}

async function openNameField() {
  const user = userEvent.setup();
  render(<EdgeInfoBar />);
  await user.click(screen.getByTitle('Click to rename'));
  const field = screen.getByLabelText('Zive name');
  expect(field).toHaveFocus();
  expect(field).toHaveValue('Studio Mac');
  return { user, field };
}

describe('EdgeInfoBar rename', () => {
  it.each([
    { typed: 'Studio Mac', why: 'the same name' },
    { typed: '   ', why: 'blanks only' },
    { typed: '  Studio Mac ', why: 'the same name padded with blanks' },
  ])('sends nothing for $why and closes the field', async ({ typed }) => {
    const { user, field } = await openNameField();
    await user.clear(field);
    await user.type(field, `${typed}{Enter}`);
    expect(screen.queryByLabelText('Zive name')).not.toBeInTheDocument();
    expect(screen.getByText('Studio Mac')).toBeInTheDocument();
    expect(renameRequests()).toHaveLength(0);
  });

  it.each([
    {
      how: 'Enter',
      finish: (user: ReturnType<typeof userEvent.setup>) => user.keyboard('{Enter}'),
    },
    { how: 'leaving the field', finish: (user: ReturnType<typeof userEvent.setup>) => user.tab() },
  ])('sends the trimmed name alone on $how, once', async ({ finish }) => {
    const { user, field } = await openNameField();
    await user.clear(field);
    await user.type(field, '  New name  ');
    await finish(user);

    await waitFor(() => expect(screen.queryByLabelText('Zive name')).not.toBeInTheDocument());
    expect(renameRequests()).toEqual([['update_edge_config', { name: 'New name' }]]);
    // The shown name waits for the agent's push.
    expect(screen.getByText('Studio Mac')).toBeInTheDocument();
    expect(useEdgeConfigStore.getState().config.name).toBe('Studio Mac');
    expect(consoleSpies.log).toHaveBeenCalledWith('Zive renamed successfully');
  });

  it('sends once when the field loses focus while the rename is under way', async () => {
    let answer!: (value: unknown) => void;
    sidecar.callPython.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const { user, field } = await openNameField();
    await user.clear(field);
    await user.type(field, 'Render Farm{Enter}');
    fireEvent.blur(field);
    expect(renameRequests()).toHaveLength(1);
    await act(async () => answer({}));
    expect(screen.queryByLabelText('Zive name')).not.toBeInTheDocument();
  });

  it('cancels on Escape without sending', async () => {
    const { user, field } = await openNameField();
    await user.type(field, ' 2{Escape}');
    expect(screen.queryByLabelText('Zive name')).not.toBeInTheDocument();
    await user.click(document.body);
    expect(renameRequests()).toHaveLength(0);
  });

  it('keeps the old name when the rename fails', async () => {
    const failure = new Error('Request timed out: update_edge_config');
    sidecar.callPython.mockRejectedValueOnce(failure);
    const { user, field } = await openNameField();
    await user.clear(field);
    await user.type(field, 'Broken{Enter}');

    await waitFor(() => expect(screen.queryByLabelText('Zive name')).not.toBeInTheDocument());
    expect(screen.getByText('Studio Mac')).toBeInTheDocument();
    expect(consoleSpies.error).toHaveBeenCalledWith('Failed to rename edge:', failure);

    await user.click(screen.getByTitle('Click to rename'));
    expect(screen.getByLabelText('Zive name')).toHaveValue('Studio Mac');
  });

  it('accepts at most 50 characters', async () => {
    const { user, field } = await openNameField();
    await user.clear(field);
    await user.type(field, 'x'.repeat(51));
    expect(field).toHaveValue('x'.repeat(50));
  });

  it('shows the pushed name once the agent sends it', () => {
    render(<EdgeInfoBar />);
    act(() =>
      useEdgeConfigStore.getState().setConfig(edgeConfig({ id: 'edge-7f3a9c21', name: 'Renamed' })),
    );
    expect(screen.getByText('Renamed')).toBeInTheDocument();
  });
});

describe('EdgeInfoBar status and identity', () => {
  it.each([
    { status: 'online', color: 'rgb(76, 175, 80)' },
    { status: 'CONNECTING', color: 'rgb(255, 152, 0)' },
    { status: 'SUSPENDED', color: 'rgb(158, 158, 158)' },
  ])('draws the status "$status" in $color', ({ status, color }) => {
    useEdgeConfigStore.getState().setConfig(edgeConfig({ status } as never));
    render(<EdgeInfoBar />);
    const dot = screen.getByTitle(`Status: ${status}`);
    expect(dot).toHaveStyle({ backgroundColor: color });
  });

  it('shows the defaults before the first push', () => {
    useAuthStore.setState({ user: null, apiUrl: null });
    useEdgeConfigStore.getState().setConfig({} as never);
    render(<EdgeInfoBar />);
    expect(screen.getByText('Unknown')).toBeInTheDocument();
    expect(screen.getByText('Unknown Zive')).toBeInTheDocument();
    expect(screen.getByTitle('Status: OFFLINE')).toHaveStyle({
      backgroundColor: 'rgb(158, 158, 158)',
    });
  });

  it.each([
    { user: 'api.user.test', store: 'api.store.test', shown: 'api.user.test' },
    { user: '', store: 'api.store.test', shown: 'api.store.test' },
  ])('names the API host $shown', ({ user, store, shown }) => {
    useAuthStore.setState({ user: signedInUser({ apiUrl: user }), apiUrl: store });
    render(<EdgeInfoBar />);
    expect(screen.getByText(shown)).toBeInTheDocument();
  });

  it('copies the whole id on double-click and shows "Copied!" for 1500 ms', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    render(<EdgeInfoBar />);

    await act(async () => fireEvent.doubleClick(screen.getByText('edge-7f3...')));
    expect(writeText).toHaveBeenCalledWith('edge-7f3a9c21');
    expect(screen.getByText('Copied!')).toBeInTheDocument();

    await act(() => vi.advanceTimersByTimeAsync(1499));
    expect(screen.getByText('Copied!')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByText('edge-7f3...')).toBeInTheDocument();
    vi.unstubAllGlobals();
  });

  it('keeps the id shown when the clipboard refuses', async () => {
    const refusal = new Error('denied');
    vi.stubGlobal('navigator', {
      ...navigator,
      clipboard: { writeText: vi.fn().mockRejectedValue(refusal) },
    });
    render(<EdgeInfoBar />);
    await act(async () => fireEvent.doubleClick(screen.getByText('edge-7f3...')));
    expect(screen.getByText('edge-7f3...')).toBeInTheDocument();
    expect(consoleSpies.error).toHaveBeenCalledWith(
      'Failed to copy edge ID to clipboard:',
      refusal,
    );
    vi.unstubAllGlobals();
  });
});

describe('EdgeInfoBar from the keyboard', () => {
  it.each(['{Enter}', ' '])('renames: Tab to the name, %s opens the field', async (key) => {
    const user = userEvent.setup();
    render(<EdgeInfoBar />);
    await user.tab();
    expect(screen.getByTitle('Click to rename')).toHaveFocus();
    await user.keyboard(key);
    const field = screen.getByLabelText('Zive name');
    expect(field).toHaveFocus();
    await user.clear(field);
    await user.type(field, 'Keyboard name{Enter}');

    await waitFor(() => expect(screen.getByTitle('Click to rename')).toHaveFocus());
    expect(renameRequests()).toEqual([['update_edge_config', { name: 'Keyboard name' }]]);
  });

  it('Escape in the field returns to the name without sending', async () => {
    const user = userEvent.setup();
    render(<EdgeInfoBar />);
    await user.tab();
    await user.keyboard('{Enter}');
    await user.keyboard('{Escape}');
    expect(screen.getByTitle('Click to rename')).toHaveFocus();
    expect(renameRequests()).toHaveLength(0);
  });

  it.each(['{Enter}', ' '])('copies the whole id: Tab to it, %s', async (key) => {
    // The user-event session puts its own clipboard in place of the browser's.
    const user = userEvent.setup();
    render(<EdgeInfoBar />);
    await user.tab();
    await user.tab();
    expect(screen.getByTitle('Double-click to copy')).toHaveFocus();
    await user.keyboard(key);
    expect(await screen.findByText('Copied!')).toBeInTheDocument();
    expect(await navigator.clipboard.readText()).toBe('edge-7f3a9c21');
  });
});
