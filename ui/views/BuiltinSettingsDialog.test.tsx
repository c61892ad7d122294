import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../services/testing/fakeShell';
import { useEdgeConfigStore } from '../stores/edgeConfigStore';
import BuiltinSettingsDialog, { withFolder } from './BuiltinSettingsDialog';
import { edgeConfig, resetStores, stubSidecar } from './testSupport';

describe('withFolder', () => {
  it.each<[string, string[], string, string[] | string]>([
    ['adds an absolute path', ['/a'], '/home/me/work', ['/a', '/home/me/work']],
    ['drops trailing slashes and spaces', [], '  /srv/data// ', ['/srv/data']],
    ['keeps the root as it is', [], '/', ['/']],
    ['adds a folder once', ['/a'], '/a/', ['/a']],
    ['refuses a relative path', ['/a'], 'work', 'Give an absolute path, starting with /'],
    ['refuses a home-relative path', [], '~/work', 'Give an absolute path, starting with /'],
    ['refuses nothing typed', [], '   ', 'Give an absolute path, starting with /'],
  ])('%s', (_name, folders, typed, expected) => {
    expect(withFolder(folders, typed)).toEqual(expected);
  });
});

describe('BuiltinSettingsDialog', { timeout: 60_000 }, () => {
  let sidecar: ReturnType<typeof stubSidecar>;

  beforeEach(() => {
    resetStores();
    sidecar = stubSidecar();
    useEdgeConfigStore.getState().setConfig(
      edgeConfig({
        isShellEnabled: false,
        isFileSystemEnabled: true,
        workspacepaths: ['/home/me/a'],
      }),
    );
  });

  afterEach(() => {
    cleanup();
    removeFakeShell();
    vi.restoreAllMocks();
  });

  const sent = () => sidecar.callPython.mock.calls.map(([method, params]) => [method, params]);

  it('writes each switch as its record field', async () => {
    render(<BuiltinSettingsDialog onClose={() => {}} />);
    expect(screen.getByRole('switch', { name: 'File tools' })).toHaveAttribute(
      'aria-checked',
      'true',
    );
    expect(screen.getByRole('switch', { name: 'Shell commands' })).toHaveAttribute(
      'aria-checked',
      'false',
    );
    expect(
      screen.getByText(/Shell commands can do anything your user account can/),
    ).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole('switch', { name: 'Shell commands' })));
    await act(async () => fireEvent.click(screen.getByRole('switch', { name: 'File tools' })));
    expect(sent()).toEqual([
      ['update_edge_config', { isShellEnabled: true }],
      ['update_edge_config', { isFileSystemEnabled: false }],
    ]);
    expect(screen.getByRole('switch', { name: 'Shell commands' })).toHaveAttribute(
      'aria-checked',
      'true',
    );
  });

  it('in a browser adds a typed folder and removes one', async () => {
    render(<BuiltinSettingsDialog onClose={() => {}} />);
    const field = screen.getByRole('textbox', { name: 'Folder path' });
    fireEvent.input(field, { target: { value: 'relative/dir' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add folder' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Give an absolute path');
    expect(sent()).toEqual([]);
    fireEvent.input(field, { target: { value: '/home/me/b' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add folder' })));
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    await act(async () =>
      fireEvent.click(screen.getByRole('button', { name: 'Remove /home/me/a' })),
    );
    expect(sent()).toEqual([
      ['update_edge_config', { workspacepaths: ['/home/me/a', '/home/me/b'] }],
      ['update_edge_config', { workspacepaths: ['/home/me/b'] }],
    ]);
  });

  it.each([
    {
      name: 'adds the chosen folder',
      answer: () => '/home/me/picked',
      saved: ['/home/me/a', '/home/me/picked'],
    },
    { name: 'adds nothing when the chooser is cancelled', answer: () => null, saved: null },
  ])('in the shell $name', async ({ answer, saved }) => {
    const { invoke } = installFakeShell({ choose_folder: answer });
    render(<BuiltinSettingsDialog onClose={() => {}} />);
    expect(screen.queryByRole('textbox', { name: 'Folder path' })).not.toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add folder' })));
    await waitFor(() =>
      expect(invoke).toHaveBeenCalledWith('choose_folder', { title: 'Add a workspace folder' }),
    );
    expect(sent()).toEqual(saved ? [['update_edge_config', { workspacepaths: saved }]] : []);
  });

  it('asks for the path as text when the shell has no folder chooser', async () => {
    installFakeShell({});
    render(<BuiltinSettingsDialog onClose={() => {}} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add folder' })));
    expect(await screen.findByRole('textbox', { name: 'Folder path' })).toBeInTheDocument();
  });
});
