import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { useEdgeConfigStore, type EdgeConfig } from '../stores/edgeConfigStore';
import { renderApp } from './renderApp';
import { NO_KEYRING_WARNING } from './secretValues';
import { edgeConfig, signedInScreenTests } from './testSupport';

const main = signedInScreenTests();

type User = ReturnType<typeof userEvent.setup>;

const TOKEN_REF = '${keyring:notes/NOTES_TOKEN}';

function installedNotes(overrides: Partial<EdgeConfig> = {}) {
  const env = { NOTES_TOKEN: TOKEN_REF, FOLDER: '/srv/notes' };
  useEdgeConfigStore.getState().setConfig(
    edgeConfig({
      installedMCPs: {
        notes: {
          serverId: 'notes',
          id: 'notes',
          command: 'notes-mcp',
          args: [],
          env,
          registryId: 'notes',
          status: 'RUNNING',
        },
      },
      mcp_json: { mcpServers: { notes: { command: 'notes-mcp', args: [], env } } },
      ...overrides,
    }),
  );
}

async function openSettings(user: User) {
  await renderApp();
  const card = document.querySelector<HTMLElement>('article[data-server-id="notes"]')!;
  await user.click(within(card).getByRole('button', { name: 'Settings' }));
  return screen.findByRole('dialog', { name: 'Settings - notes' }, { timeout: 10_000 });
}

/** The params of the update_edge_config call the save made. */
function savedUpdate(): Partial<EdgeConfig> {
  const call = main.sidecar.callPython.mock.calls.find(
    ([method]) => method === 'update_edge_config',
  );
  expect(call).toBeDefined();
  return call![1] as Partial<EdgeConfig>;
}

describe('secret fields of the settings dialog', { timeout: 30_000 }, async () => {
  it('show a stored value as "stored in keyring", fetch it on Show, and save the reference back', async () => {
    const user = userEvent.setup();
    main.sidecar.callPython.mockImplementation(async (method) =>
      method === 'get_server_secret' ? { status: 'success', secret: 'tok-from-keyring' } : {},
    );
    installedNotes();
    const dialog = await openSettings(user);
    const field = within(dialog).getByLabelText('Value of NOTES_TOKEN');
    expect(field).toHaveValue('');
    expect(field).toHaveAttribute('placeholder', 'stored in keyring');
    expect(field).toHaveAttribute('type', 'password');
    expect(
      within(dialog).getByRole('img', { name: 'Value of NOTES_TOKEN is stored in keyring' }),
    ).toBeInTheDocument();
    expect(within(dialog).queryByRole('img', { name: /Value of FOLDER/ })).toBeNull();
    expect(dialog.textContent).not.toContain(TOKEN_REF);

    await user.click(within(dialog).getByRole('button', { name: 'Show value of NOTES_TOKEN' }));
    expect(main.sidecar.callPython).toHaveBeenCalledWith('get_server_secret', {
      serverId: 'notes',
      name: 'NOTES_TOKEN',
    });
    expect(await within(dialog).findByDisplayValue('tok-from-keyring')).toBe(field);
    expect(field).toHaveAttribute('type', 'text');

    await user.click(within(dialog).getByRole('button', { name: 'Save Changes' }));
    const saved = savedUpdate();
    expect(saved.mcp_json?.mcpServers?.notes.env).toEqual({
      NOTES_TOKEN: TOKEN_REF,
      FOLDER: '/srv/notes',
    });
    expect(JSON.stringify(saved)).not.toContain('tok-from-keyring');
  });

  it('replace a stored value with what is typed, which the agent then stores', async () => {
    const user = userEvent.setup();
    installedNotes();
    const dialog = await openSettings(user);
    await user.type(within(dialog).getByLabelText('Value of NOTES_TOKEN'), 'typed-new-token');
    await user.click(within(dialog).getByRole('button', { name: 'Save Changes' }));
    expect(savedUpdate().mcp_json?.mcpServers?.notes.env?.NOTES_TOKEN).toBe('typed-new-token');
    expect(main.sidecar.callPython).not.toHaveBeenCalledWith(
      'get_server_secret',
      expect.anything(),
    );
  });

  it('say so when a stored value cannot be read', async () => {
    const user = userEvent.setup();
    main.sidecar.callPython.mockImplementation(async (method) => {
      if (method === 'get_server_secret') throw new Error('keyring locked');
      return {};
    });
    installedNotes();
    const dialog = await openSettings(user);
    await user.click(within(dialog).getByRole('button', { name: 'Show value of NOTES_TOKEN' }));
    expect(await within(dialog).findByRole('alert')).toHaveTextContent(
      'Could not read the value from the keyring',
    );
    expect(within(dialog).getByLabelText('Value of NOTES_TOKEN')).toHaveValue('');
  });

  it('mark any variable secret with the lock, which the save keeps as secretNames', async () => {
    const user = userEvent.setup();
    installedNotes();
    const dialog = await openSettings(user);
    const folder = within(dialog).getByLabelText('Value of FOLDER');
    expect(folder).toHaveAttribute('type', 'text');
    // A name with a secret's word is secret whatever the lock says.
    expect(within(dialog).getByRole('button', { name: 'Keep NOTES_TOKEN secret' })).toBeDisabled();

    const lock = within(dialog).getByRole('button', { name: 'Keep FOLDER secret' });
    expect(lock).toHaveAttribute('aria-pressed', 'false');
    await user.click(lock);
    expect(lock).toHaveAttribute('aria-pressed', 'true');
    expect(folder).toHaveAttribute('type', 'password');

    await user.click(within(dialog).getByRole('button', { name: 'Save Changes' }));
    expect(savedUpdate().installedMCPs?.notes.secretNames).toEqual(['FOLDER']);
  });
});

describe('the warning that there is no keyring', { timeout: 30_000 }, async () => {
  it.each([
    ['file', true],
    ['keyring', false],
    [undefined, false],
  ] as const)('with secrets kept in %s, the settings dialog warns: %s', async (storage, warns) => {
    const user = userEvent.setup();
    installedNotes({ secretStorage: storage });
    const dialog = await openSettings(user);
    expect(within(dialog).queryByText(NO_KEYRING_WARNING) !== null).toBe(warns);
  });

  it('shows in the connect dialog too', async () => {
    const user = userEvent.setup();
    installedNotes({ secretStorage: 'file' });
    await renderApp();
    await user.click(screen.getByRole('button', { name: 'Account menu' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Connect an AI client' }));
    // The dialog's code is fetched when it first opens, which takes a while on a busy machine.
    const dialog = await screen.findByRole(
      'dialog',
      { name: 'Connect an AI client' },
      { timeout: 20_000 },
    );
    expect(within(dialog).getByText(NO_KEYRING_WARNING)).toBeInTheDocument();
  });
});
