import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { useEdgeConfigStore, type EdgeConfig } from '../stores/edgeConfigStore';
import { framesDrawn, renderApp } from './renderApp';
import { edgeConfig, signedInScreenTests } from './testSupport';

const main = signedInScreenTests();

type User = ReturnType<typeof userEvent.setup>;

const CALENDAR_ARGS = ['-y', '@cocal/google-calendar-mcp'];
const sentParams = (call = 0) => main.sidecar.callPython.mock.calls[call][1] as Partial<EdgeConfig>;

async function openBrowser(user: User) {
  await user.click(screen.getByRole('button', { name: /Add new integration/ }));
  return screen.findByRole('dialog', { name: 'Add New Integrations' });
}

async function installFromBrowser(user: User, name: string) {
  const browser = await openBrowser(user);
  await user.click(within(browser).getByRole('button', { name: `Install ${name}` }));
  return screen.findByRole('dialog', { name: /^Install - / });
}

const rowNames = (dialog: HTMLElement) =>
  within(dialog)
    .queryAllByPlaceholderText('Variable name')
    .map((field) => (field as HTMLInputElement).value);

// Each test drives the whole screen through real events, which takes seconds on a busy machine.
describe('catalog browser', { timeout: 20_000 }, async () => {
  it.each([
    { search: 'My Notes_v2', id: 'my-notes-v2', says: 'No integration matches “My Notes_v2”.' },
    { search: '', id: 'custom-server', says: null },
  ])(
    'offers a custom server after searching $search, suggesting the id $id',
    async ({ search, id, says }) => {
      const user = userEvent.setup();
      await renderApp();
      const browser = await openBrowser(user);
      if (search) {
        await user.type(
          within(browser).getByPlaceholderText('Search available integrations...'),
          search,
        );
      }
      if (says) expect(within(browser).getByText(says)).toBeInTheDocument();
      await user.click(within(browser).getByRole('button', { name: 'Add a custom server' }));
      const settings = await screen.findByRole('dialog', { name: `Install - ${id}` });
      expect(within(settings).getByLabelText('Server ID')).toHaveValue(id);
      expect(within(settings).getByLabelText('Command')).toHaveValue('');
      await user.type(within(settings).getByLabelText('Command'), 'node');
      await user.click(within(settings).getByRole('button', { name: 'Install Server' }));
      await framesDrawn();
      expect(sentParams().mcp_json?.mcpServers?.[id]).toEqual({
        command: 'node',
        args: [],
        env: {},
      });
      expect(sentParams().installedMCPs?.[id]).toMatchObject({ status: 'INSTALLING' });
    },
  );

  it('is titled and described, searches and filters by category at once, and closes on Escape', async () => {
    const user = userEvent.setup();
    await renderApp();
    const browser = await openBrowser(user);
    expect(browser).toHaveAccessibleDescription('Browse and install MCP integrations');
    const listed = () =>
      within(browser)
        .queryAllByRole('listitem')
        .map((row) => row.dataset.registryId);
    expect(listed()).toHaveLength(30);
    expect(listed()).not.toContain('orbitdesk');
    expect(listed().at(-1)).toBe('custom');

    await user.type(
      within(browser).getByPlaceholderText('Search available integrations...'),
      'DRIVE',
    );
    expect(listed()).toEqual(['google-drive', 'custom']);
    await user.selectOptions(
      within(browser).getByRole('combobox', { name: 'Category' }),
      'Communication',
    );
    expect(listed()).toEqual(['custom']);
    await user.clear(within(browser).getByPlaceholderText('Search available integrations...'));
    expect(listed()).toEqual(['gmail', 'fireflies', 'google-mail', 'whatsapp', 'slack', 'custom']);

    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    await waitFor(() =>
      expect(screen.getByRole('button', { name: /Add new integration/ })).toHaveFocus(),
    );
    const reopened = await openBrowser(user);
    expect(within(reopened).getByPlaceholderText('Search available integrations...')).toHaveValue(
      '',
    );
    expect(within(reopened).getByRole('combobox', { name: 'Category' })).toHaveValue('All');
    expect(main.sidecar.callPython).not.toHaveBeenCalled();
  });
});

describe('installing a server', { timeout: 20_000 }, async () => {
  it('opens "Install - google-calendar" filled from the entry, with its setup instructions, and installs it', async () => {
    const user = userEvent.setup();
    await renderApp();
    const dialog = await installFromBrowser(user, 'Google Calendar');
    expect(dialog).toHaveAccessibleName('Install - google-calendar');
    expect(dialog).toHaveAccessibleDescription('Configure MCP server settings');
    expect(screen.queryByRole('dialog', { name: 'Add New Integrations' })).not.toBeInTheDocument();
    expect(within(dialog).getByLabelText('Server ID')).toHaveValue('google-calendar');
    expect(
      within(dialog).getByText('Customize the server ID to install multiple instances'),
    ).toBeInTheDocument();
    expect(within(dialog).getByLabelText('Command')).toHaveValue('npx');
    expect(within(dialog).getByPlaceholderText('Argument 1')).toHaveValue(CALENDAR_ARGS[0]);
    expect(within(dialog).getByPlaceholderText('Argument 2')).toHaveValue(CALENDAR_ARGS[1]);
    expect(rowNames(dialog)).toEqual([
      'GOOGLE_OAUTH_CREDENTIALS',
      'GOOGLE_CALENDAR_MCP_TOKEN_PATH',
    ]);
    expect(
      within(dialog).getByText(/^Before using Google Calendar you need to set up OAuth/),
    ).toBeInTheDocument();

    await user.click(within(dialog).getByRole('button', { name: 'Install Server' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    const env = { GOOGLE_OAUTH_CREDENTIALS: '', GOOGLE_CALENDAR_MCP_TOKEN_PATH: '' };
    expect(main.sidecar.callPython).toHaveBeenCalledWith('update_edge_config', {
      mcp_json: { mcpServers: { 'google-calendar': { command: 'npx', args: CALENDAR_ARGS, env } } },
      installedMCPs: {
        'google-calendar': {
          serverId: 'google-calendar',
          id: 'google-calendar',
          command: 'npx',
          args: CALENDAR_ARGS,
          env,
          tools: [],
          registryId: 'google-calendar',
          status: 'INSTALLING',
        },
      },
    });
    expect(main.consoleSpies.info).toHaveBeenCalledWith(
      '[INFO] [serverGrid] Installed new MCP server: google-calendar',
    );
    await framesDrawn();
    const card = document.querySelector<HTMLElement>('article[data-server-id="google-calendar"]')!;
    expect(within(card).getByTestId('status-badge')).toHaveTextContent('INSTALLING');
    const browser = await openBrowser(user);
    expect(
      within(browser).queryByRole('button', { name: 'Install Google Calendar' }),
    ).not.toBeInTheDocument();
  });

  it('installs under a changed id and keeps the entry installable; an underscore blocks confirming', async () => {
    const user = userEvent.setup();
    await renderApp();
    const dialog = await installFromBrowser(user, 'Google Calendar');
    const idField = within(dialog).getByLabelText('Server ID');
    await user.type(idField, '_work');
    expect(idField).toHaveAttribute('aria-invalid', 'true');
    expect(within(dialog).getByRole('alert')).toHaveTextContent(
      'Underscore (_) characters are not allowed in Server ID',
    );
    expect(
      within(dialog).queryByText('Customize the server ID to install multiple instances'),
    ).toBeNull();
    await user.click(within(dialog).getByRole('button', { name: 'Install Server' }));
    expect(main.sidecar.callPython).not.toHaveBeenCalled();
    expect(dialog).toBeInTheDocument();

    await user.clear(idField);
    await user.type(idField, 'calendar-work');
    expect(within(dialog).queryByRole('alert')).toBeNull();
    expect(
      within(dialog).getByText('Customize the server ID to install multiple instances'),
    ).toBeInTheDocument();
    expect(dialog).toHaveAccessibleName('Install - google-calendar');
    await user.click(within(dialog).getByRole('button', { name: 'Install Server' }));
    expect(Object.keys(sentParams().installedMCPs!)).toEqual(['calendar-work']);
    expect(sentParams().installedMCPs!['calendar-work'].registryId).toBe('calendar-work');

    const browser = await openBrowser(user);
    expect(
      within(browser).getByRole('button', { name: 'Install Google Calendar' }),
    ).toBeInTheDocument();
  });

  it.each([
    ['gmail', 'Coming soon'],
    ['puppeteer', 'Coming soon'],
    ['spotify-applescript', 'Runs only on macOS'],
    ['workato', 'No published server'],
  ])('offers no Install for %s and says why: %s', async (registryId, reason) => {
    const user = userEvent.setup();
    await renderApp();
    const browser = await openBrowser(user);
    const row = await waitFor(() => {
      const found = browser.querySelector<HTMLElement>(`li[data-registry-id="${registryId}"]`);
      expect(found).toHaveTextContent(reason);
      return found!;
    });
    expect(within(row).queryByRole('button')).not.toBeInTheDocument();
  });

  it('closing the dialog in any other way sends nothing', async () => {
    const user = userEvent.setup();
    await renderApp();
    let dialog = await installFromBrowser(user, 'MongoDB');
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    dialog = await installFromBrowser(user, 'MongoDB');
    await user.click(within(dialog).getByRole('button', { name: 'Close' }));
    dialog = await installFromBrowser(user, 'MongoDB');
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(main.sidecar.callPython).not.toHaveBeenCalled();
  });
});

describe('server settings', { timeout: 20_000 }, async () => {
  const installedDrive = () =>
    useEdgeConfigStore.getState().setConfig(
      edgeConfig({
        installedMCPs: {
          drive: {
            serverId: 'drive',
            id: 'drive',
            command: 'npx',
            args: ['-y', '@modelcontextprotocol/server-google-drive'],
            env: { OLD_ONLY: 'kept' },
            tools: [{ name: 'search' }],
            registryId: 'google-drive',
            status: 'RUNNING',
          },
        },
        mcp_json: {
          mcpServers: {
            drive: {
              command: 'npx',
              args: ['-y', '@modelcontextprotocol/server-google-drive'],
              env: { GOOGLE_API_CREDENTIALS: 'cred-123', REGION: 'eu', MODE: 'rw' },
            },
          },
        },
      }),
    );

  async function openSettings(user: User) {
    const card = document.querySelector<HTMLElement>('article[data-server-id="drive"]')!;
    await user.click(within(card).getByRole('button', { name: 'Settings' }));
    return screen.findByRole('dialog', { name: 'Settings - drive' });
  }

  it('gives focus back to the button that opened it when it closes', async () => {
    const user = userEvent.setup();
    installedDrive();
    await renderApp();
    const dialog = await openSettings(user);
    await user.click(within(dialog).getByRole('button', { name: 'Close' }));
    const card = document.querySelector<HTMLElement>('article[data-server-id="drive"]')!;
    await waitFor(() =>
      expect(within(card).getByRole('button', { name: 'Settings' })).toHaveFocus(),
    );
  });

  it('masks secret values with a show/hide button and shows the others as text', async () => {
    const user = userEvent.setup();
    installedDrive();
    await renderApp();
    const dialog = await openSettings(user);
    const secret = within(dialog).getByLabelText('Value of GOOGLE_API_CREDENTIALS');
    expect(secret).toHaveAttribute('type', 'password');
    expect(secret).toHaveValue('cred-123');
    expect(within(dialog).getByLabelText('Value of REGION')).toHaveAttribute('type', 'text');
    await user.click(
      within(dialog).getByRole('button', { name: 'Show value of GOOGLE_API_CREDENTIALS' }),
    );
    expect(secret).toHaveAttribute('type', 'text');
    await user.click(
      within(dialog).getByRole('button', { name: 'Hide value of GOOGLE_API_CREDENTIALS' }),
    );
    expect(secret).toHaveAttribute('type', 'password');
    expect(within(dialog).queryByText(/Setup instructions/)).toBeNull();
  });

  it('renames, deletes and adds variables by the rules and saves with status STARTING', async () => {
    const user = userEvent.setup();
    installedDrive();
    await renderApp();
    const dialog = await openSettings(user);
    expect(rowNames(dialog)).toEqual(['OLD_ONLY', 'GOOGLE_API_CREDENTIALS', 'REGION', 'MODE']);

    const region = within(dialog).getByLabelText('Name of REGION');
    await user.clear(region);
    await user.type(region, 'AREA');
    // Nothing moves while the name is typed; leaving the field applies it.
    expect(rowNames(dialog)).toEqual(['OLD_ONLY', 'GOOGLE_API_CREDENTIALS', 'AREA', 'MODE']);
    await user.tab();
    expect(rowNames(dialog)).toEqual(['OLD_ONLY', 'GOOGLE_API_CREDENTIALS', 'MODE', 'AREA']);

    await user.clear(within(dialog).getByLabelText('Name of MODE'));
    await user.tab();
    expect(rowNames(dialog)).toEqual(['OLD_ONLY', 'GOOGLE_API_CREDENTIALS', 'AREA']);

    await user.click(within(dialog).getByRole('button', { name: 'Add Environment Variable' }));
    await user.click(within(dialog).getByRole('button', { name: 'Add Environment Variable' }));
    expect(rowNames(dialog)).toEqual(['OLD_ONLY', 'GOOGLE_API_CREDENTIALS', 'AREA', '']);

    await user.click(within(dialog).getByRole('button', { name: 'Remove argument 1' }));
    await user.click(within(dialog).getByRole('button', { name: 'Add Argument' }));
    await user.type(within(dialog).getByPlaceholderText('Argument 2'), '--verbose');

    await user.click(within(dialog).getByRole('button', { name: 'Save Changes' }));
    const sent = sentParams();
    expect(sent.mcp_json!.mcpServers!.drive).toEqual({
      command: 'npx',
      args: ['@modelcontextprotocol/server-google-drive', '--verbose'],
      env: { OLD_ONLY: 'kept', GOOGLE_API_CREDENTIALS: 'cred-123', AREA: 'eu' },
    });
    expect(sent.installedMCPs!.drive).toMatchObject({
      status: 'STARTING',
      registryId: 'google-drive',
      tools: [{ name: 'search' }],
      env: { OLD_ONLY: 'kept', GOOGLE_API_CREDENTIALS: 'cred-123', AREA: 'eu' },
    });
    expect(main.consoleSpies.info).toHaveBeenCalledWith(
      '[INFO] [serverGrid] Updated MCP server: drive',
    );
  });

  it('"Configure" in the card menu opens the same dialog; a failed save is logged', async () => {
    const user = userEvent.setup();
    main.sidecar.callPython.mockRejectedValue(new Error('link down'));
    installedDrive();
    await renderApp();
    const card = document.querySelector<HTMLElement>('article[data-server-id="drive"]')!;
    await user.click(within(card).getByRole('button', { name: 'More options' }));
    const menu = await screen.findByRole('menu', { name: 'More options' });
    await user.click(within(menu).getByRole('menuitem', { name: 'Configure' }));
    const dialog = await screen.findByRole('dialog', { name: 'Settings - drive' });
    await user.click(within(dialog).getByRole('button', { name: 'Save Changes' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(main.consoleSpies.error).toHaveBeenCalledWith(
      '[ERROR] [serverGrid] Failed to save MCP server config:',
      expect.objectContaining({ message: 'link down' }),
    );
  });
});
