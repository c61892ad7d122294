import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { useEdgeConfigStore, type EdgeConfig } from '../stores/edgeConfigStore';
import { framesDrawn, renderApp } from './renderApp';
import { edgeConfig, signedInScreenTests } from './testSupport';

const main = signedInScreenTests();

const GMAIL_ARGS = ['-y', '@orbitdesk/server-gmail-autoauth-mcp'];

function withServers(
  servers: Record<
    string,
    { command: string; args: string[]; status?: string; [k: string]: unknown }
  >,
): EdgeConfig {
  const installedMCPs: EdgeConfig['installedMCPs'] = {};
  const mcpServers: Record<
    string,
    { command: string; args: string[]; env: Record<string, string> }
  > = {};
  for (const [serverId, { command, args, ...rest }] of Object.entries(servers)) {
    installedMCPs[serverId] = {
      serverId,
      id: serverId,
      env: {},
      tools: [],
      registryId: serverId,
      ...rest,
    };
    mcpServers[serverId] = { command, args, env: {} };
  }
  return edgeConfig({ installedMCPs, mcp_json: { mcpServers, keep: 'me' } });
}

const cards = () => screen.getAllByRole('article');
const card = (serverId: string) =>
  document.querySelector<HTMLElement>(`article[data-server-id="${serverId}"]`)!;
const cardTitles = () => cards().map((c) => within(c).getByRole('heading').textContent);

type User = ReturnType<typeof userEvent.setup>;

async function openCategoryMenu(user: User) {
  await user.click(screen.getByRole('button', { name: 'Filter by category' }));
  return screen.findByRole('menu', { name: 'Filter by category' });
}

async function chooseCategory(user: User, category: string) {
  const menu = await openCategoryMenu(user);
  await user.click(within(menu).getByRole('menuitem', { name: category }));
}

async function openCardMenu(user: User, serverId: string) {
  await user.click(within(card(serverId)).getByRole('button', { name: 'More options' }));
  return screen.findByRole('menu', { name: 'More options' });
}

const cardMenu = () => screen.queryByRole('menu', { name: 'More options' });

// Each test drives the whole screen through real events, which takes seconds on a busy machine.
describe('server grid', { timeout: 20_000 }, async () => {
  it('shows only the built-in card and the add tile for an empty configuration', async () => {
    const user = userEvent.setup();
    await renderApp();
    expect(cardTitles()).toEqual(['OrbitDesk']);
    expect(within(card('orbitdesk')).getByTestId('status-badge')).toHaveTextContent('READY');
    expect(screen.getByRole('button', { name: /Add new integration/ })).toBeInTheDocument();
    const menu = await openCategoryMenu(user);
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((i) => i.textContent),
    ).toEqual(['All', 'Built-in']);
  });

  it('shows exactly one built-in card when the agent lists its own server, with its status', async () => {
    useEdgeConfigStore.getState().setConfig(
      edgeConfig({
        installedMCPs: {
          orbitdesk: {
            serverId: 'orbitdesk',
            id: 'orbitdesk-builtin',
            command: 'builtin',
            status: 'RUNNING',
          },
        },
      }),
    );
    await renderApp();
    expect(cardTitles()).toEqual(['OrbitDesk']);
    expect(within(card('orbitdesk')).getByTestId('status-badge')).toHaveTextContent('RUNNING');
  });

  it('shows catalog servers by what they run and unknown ones as custom', async () => {
    useEdgeConfigStore.getState().setConfig(
      withServers({
        'gmail-work': { command: 'npx', args: GMAIL_ARGS, status: 'running' },
        tool: { command: 'node', args: ['/opt/tool.js', '--x'], status: 'PAUSED' },
      }),
    );
    await renderApp();
    expect(cardTitles()).toEqual(['OrbitDesk', 'Gmail MCP', 'Custom MCP (node)']);
    const gmail = card('gmail-work');
    expect(within(gmail).getByRole('img')).toHaveAttribute('src', '/logos/gmail.png');
    expect(within(gmail).getByRole('img')).toHaveAttribute('alt', 'Gmail MCP');
    expect(within(gmail).getByTestId('status-badge')).toHaveTextContent('RUNNING');
    expect(within(gmail).getByTestId('status-badge')).toHaveStyle({ color: '#10b981' });
    const custom = card('tool');
    expect(
      within(custom).getByText('Unknown MCP server: node /opt/tool.js --x'),
    ).toBeInTheDocument();
    expect(within(custom).getByRole('img')).toHaveAttribute('src', '/logos/default.svg');
    expect(within(custom).getByTestId('status-badge')).toHaveTextContent('PAUSED');
  });

  it('shows what an unknown server reports of itself', async () => {
    useEdgeConfigStore.getState().setConfig(
      withServers({
        tool: {
          command: 'node',
          args: ['/opt/tool.js'],
          status: 'RUNNING',
          serverInfo: {
            title: 'Tool Server',
            version: 'v1.2.0',
            description: 'Does tool things',
            websiteUrl: 'https://tools.example.test',
            icon: 'data:image/png;base64,iVBORw0KGgo=',
          },
        },
      }),
    );
    await renderApp();
    const tool = card('tool');
    expect(within(tool).getByRole('heading')).toHaveTextContent('Tool Server');
    expect(within(tool).getByText('v1.2.0')).toBeInTheDocument();
    expect(within(tool).getByText('Does tool things')).toBeInTheDocument();
    expect(within(tool).getByText('https://tools.example.test')).toBeInTheDocument();
    expect(within(tool).getByRole('img')).toHaveAttribute(
      'src',
      'data:image/png;base64,iVBORw0KGgo=',
    );
  });

  it('shows category chips only while a category other than "All" is selected', async () => {
    const user = userEvent.setup();
    useEdgeConfigStore
      .getState()
      .setConfig(withServers({ 'gmail-work': { command: 'npx', args: GMAIL_ARGS } }));
    await renderApp();
    expect(screen.queryByText('Communication')).not.toBeInTheDocument();

    await chooseCategory(user, 'Built-in');
    expect(cardTitles()).toEqual(['OrbitDesk']);
    expect(within(card('orbitdesk')).getByText('Built-in')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Filter by category' })).toHaveTextContent(
      'Built-in',
    );

    await chooseCategory(user, 'Communication');
    expect(cardTitles()).toEqual(['Gmail MCP']);
    expect(within(card('gmail-work')).getByText('Communication')).toBeInTheDocument();

    await chooseCategory(user, 'All');
    expect(cardTitles()).toEqual(['OrbitDesk', 'Gmail MCP']);
    expect(screen.queryByText('Communication')).not.toBeInTheDocument();
  });

  it('searches as the user types; the cross clears and collapses, a blur with text keeps it open', async () => {
    const user = userEvent.setup();
    useEdgeConfigStore.getState().setConfig(
      withServers({
        'gmail-work': { command: 'npx', args: GMAIL_ARGS },
        tool: { command: 'node', args: ['tool.js'] },
      }),
    );
    await renderApp();
    await user.click(screen.getByRole('button', { name: 'Search' }));
    const field = screen.getByPlaceholderText('Search MCP servers...');
    expect(field).toHaveFocus();
    await user.type(field, 'Custom MCP');
    await framesDrawn();
    expect(cardTitles()).toEqual(['Custom MCP (node)']);

    await user.click(document.body);
    expect(screen.getByPlaceholderText('Search MCP servers...')).toHaveValue('Custom MCP');

    await user.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(screen.queryByPlaceholderText('Search MCP servers...')).not.toBeInTheDocument();
    await framesDrawn();
    expect(cardTitles()).toEqual(['OrbitDesk', 'Gmail MCP', 'Custom MCP (node)']);

    await user.click(screen.getByRole('button', { name: 'Search' }));
    await user.click(document.body);
    expect(screen.getByRole('button', { name: 'Search' })).toBeInTheDocument();
  });

  it('offers "Built-in" instead of "Remove" on the built-in card, and it does nothing', async () => {
    const user = userEvent.setup();
    await renderApp();
    const items = within(await openCardMenu(user, 'orbitdesk')).getAllByRole('menuitem');
    expect(items.map((i) => i.textContent)).toEqual([
      'Configure',
      'View Logs',
      'Details',
      'Built-in',
    ]);
    expect(items[3]).toHaveAttribute('aria-disabled', 'true');
    await user.click(items[3]);
    expect(main.sidecar.callPython).not.toHaveBeenCalled();
    expect(cardTitles()).toEqual(['OrbitDesk']);
  });

  it('"Remove" sends exactly the launch records and installed servers without that server', async () => {
    const user = userEvent.setup();
    useEdgeConfigStore.getState().setConfig(
      withServers({
        'gmail-work': { command: 'npx', args: GMAIL_ARGS },
        tool: { command: 'node', args: ['tool.js'] },
      }),
    );
    await renderApp();
    const menu = await openCardMenu(user, 'gmail-work');
    await user.click(within(menu).getByRole('menuitem', { name: 'Remove' }));
    await framesDrawn();

    expect(main.sidecar.callPython).toHaveBeenCalledTimes(1);
    const [method, params] = main.sidecar.callPython.mock.calls[0];
    expect(method).toBe('update_edge_config');
    expect(Object.keys(params as object).sort()).toEqual(['installedMCPs', 'mcp_json']);
    expect(params).toEqual({
      mcp_json: {
        mcpServers: { tool: { command: 'node', args: ['tool.js'], env: {} } },
        keep: 'me',
      },
      installedMCPs: {
        tool: { serverId: 'tool', id: 'tool', env: {}, tools: [], registryId: 'tool' },
      },
    });
    expect(cardTitles()).toEqual(['OrbitDesk', 'Custom MCP (node)']);
    expect(cardMenu()).not.toBeInTheDocument();
    expect(main.consoleSpies.info).toHaveBeenCalledWith(
      '[INFO] [serverGrid] Removed MCP server: gmail-work',
    );
  });

  it('"Undo" on the removal notice puts both records back exactly where they were', async () => {
    const user = userEvent.setup();
    const config = withServers({
      first: { command: 'node', args: ['1.js'] },
      'gmail-work': {
        command: 'npx',
        args: GMAIL_ARGS,
        status: 'RUNNING',
        tools: [{ name: 'send' }],
        lastError: { message: 'old' },
      },
      last: { command: 'node', args: ['3.js'] },
    });
    config.mcp_json.mcpServers!['gmail-work'].env = { TOKEN: 'kept' };
    useEdgeConfigStore.getState().setConfig(config);
    await renderApp();
    const menu = await openCardMenu(user, 'gmail-work');
    await user.click(within(menu).getByRole('menuitem', { name: 'Remove' }));
    const notice = await screen.findByText('Removed gmail-work');
    await user.click(within(notice.parentElement!).getByRole('button', { name: 'Undo' }));
    await framesDrawn();

    expect(main.sidecar.callPython).toHaveBeenCalledTimes(2);
    const [method, restored] = main.sidecar.callPython.mock.calls[1] as [string, EdgeConfig];
    expect(method).toBe('update_edge_config');
    expect(restored).toEqual({ mcp_json: config.mcp_json, installedMCPs: config.installedMCPs });
    expect(Object.keys(restored.mcp_json.mcpServers!)).toEqual(['first', 'gmail-work', 'last']);
    expect(Object.keys(restored.installedMCPs)).toEqual(['first', 'gmail-work', 'last']);
    expect(card('gmail-work')).toBeInTheDocument();
    expect(screen.queryByText('Removed gmail-work')).not.toBeInTheDocument();
  });

  it('takes the removal notice away after eight seconds', async () => {
    let fakeTime = false;
    const user = userEvent.setup({
      advanceTimers: (ms) => {
        if (fakeTime) vi.advanceTimersByTime(ms);
      },
    });
    useEdgeConfigStore
      .getState()
      .setConfig(withServers({ tool: { command: 'node', args: ['tool.js'] } }));
    await renderApp();
    const menu = await openCardMenu(user, 'tool');
    // From the removal on, time is the test's: the notice's time starts with it.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fakeTime = true;
    try {
      await user.click(within(menu).getByRole('menuitem', { name: 'Remove' }));
      await act(async () => {});
      expect(screen.getByText('Removed tool')).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(7900));
      expect(screen.getByText('Removed tool')).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(200));
      expect(screen.queryByText('Removed tool')).not.toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
    expect(main.sidecar.callPython).toHaveBeenCalledTimes(1);
  });

  it('a failed removal is logged and the card stays gone until the agent pushes again', async () => {
    const user = userEvent.setup();
    main.sidecar.callPython.mockRejectedValue(new Error('link down'));
    useEdgeConfigStore
      .getState()
      .setConfig(withServers({ tool: { command: 'node', args: ['tool.js'] } }));
    await renderApp();
    const menu = await openCardMenu(user, 'tool');
    await user.click(within(menu).getByRole('menuitem', { name: 'Remove' }));
    await framesDrawn();
    expect(main.consoleSpies.error).toHaveBeenCalledWith(
      '[ERROR] [serverGrid] Failed to remove MCP server:',
      expect.objectContaining({ message: 'link down' }),
    );
    expect(cardTitles()).toEqual(['OrbitDesk']);
  });

  it("opens a failed server's whole last error and copies it; counts tools only while running", async () => {
    const user = userEvent.setup();
    const message = `Process exited with code 1 after ${'a very long explanation '.repeat(8)}`;
    useEdgeConfigStore.getState().setConfig(
      withServers({
        broken: {
          command: 'node',
          args: ['x.js'],
          status: 'CRASHED',
          tools: [{ name: 'a' }, { name: 'b' }],
          lastError: {
            message,
            exitCode: 1,
            stderrTail: ['Error: boom', '  at main'],
            at: '2026-12-16T10:00:00Z',
          },
        },
        fine: {
          command: 'node',
          args: ['y.js'],
          status: 'RUNNING',
          tools: [{ name: 'only' }],
          lastError: { message: 'old failure' },
        },
      }),
    );
    await renderApp();
    const broken = card('broken');
    expect(within(broken).queryByText(/tools?$/)).not.toBeInTheDocument();
    const summary = within(broken).getByRole('status');
    expect(summary).toHaveAttribute('title', `${message}\nExit code 1\nError: boom\n  at main`);
    await user.click(summary);
    expect(within(broken).getAllByText(message.trim()).at(-1)).toBeVisible();
    expect(within(broken).getByText('Exit code 1')).toBeVisible();
    expect(within(broken).getByText(/Error: boom/)).toBeVisible();
    await user.click(within(broken).getByRole('button', { name: 'Copy error' }));
    expect(await navigator.clipboard.readText()).toBe(
      `${message}\nExit code 1\nError: boom\n  at main`,
    );

    const fine = card('fine');
    expect(within(fine).getByText('1 tool')).toBeInTheDocument();
    expect(within(fine).queryByText('old failure')).not.toBeInTheDocument();
  });

  it.each([
    { lastError: { message: 'm', exitCode: 0 }, details: 'Exit code 0' },
    {
      lastError: { message: 'm', exitCode: 137, signal: 'SIGKILL' },
      details: 'Exit code 137 · Signal SIGKILL',
    },
    { lastError: { message: 'm', signal: 'SIGTERM' }, details: 'Signal SIGTERM' },
    { lastError: { message: 'm', exitCode: '2' }, details: null },
  ])('words the exit of $lastError as $details', async ({ lastError, details }) => {
    const user = userEvent.setup();
    useEdgeConfigStore
      .getState()
      .setConfig(
        withServers({ s: { command: 'node', args: ['s.js'], status: 'ERROR', lastError } }),
      );
    await renderApp();
    await user.click(within(card('s')).getByRole('status'));
    const shown = within(card('s')).queryByText(/^(Exit code|Signal)/);
    expect(shown?.textContent ?? null).toBe(details);
  });

  it.each(['STARTING', 'INSTALLING', 'ERROR', 'CRASHED', 'STOPPED'])(
    'shows no tools count for a %s server',
    async (status) => {
      useEdgeConfigStore
        .getState()
        .setConfig(
          withServers({ s: { command: 'node', args: ['s.js'], status, tools: [{ name: 'a' }] } }),
        );
      await renderApp();
      expect(within(card('s')).getByText('s')).toBeInTheDocument();
      expect(within(card('s')).queryByText('1 tool')).not.toBeInTheDocument();
    },
  );

  it.each([
    { entry: {}, item: 'Stop', enabled: false },
    { entry: { enabled: false, status: 'STOPPED' }, item: 'Start', enabled: true },
  ])(
    '"$item" in the card menu writes enabled: $enabled on the entry',
    async ({ entry, item, enabled }) => {
      const user = userEvent.setup();
      useEdgeConfigStore
        .getState()
        .setConfig(
          withServers({ s: { command: 'node', args: ['s.js'], status: 'RUNNING', ...entry } }),
        );
      await renderApp();
      const menu = await openCardMenu(user, 's');
      expect(within(menu).queryByRole('menuitem', { name: 'Restart' }) !== null).toBe(!enabled);
      await user.click(within(menu).getByRole('menuitem', { name: item }));
      const [method, params] = main.sidecar.callPython.mock.calls[0] as [string, EdgeConfig];
      expect(method).toBe('update_edge_config');
      expect(params.installedMCPs.s).toMatchObject({ serverId: 's', registryId: 's', enabled });
      expect(Object.keys(params.installedMCPs)).toEqual(['s']);
    },
  );

  it('"Restart" in the card menu asks the agent to restart that server', async () => {
    const user = userEvent.setup();
    useEdgeConfigStore
      .getState()
      .setConfig(withServers({ s: { command: 'node', args: ['s.js'], status: 'RUNNING' } }));
    await renderApp();
    await user.click(
      within(await openCardMenu(user, 's')).getByRole('menuitem', { name: 'Restart' }),
    );
    expect(main.sidecar.callPython).toHaveBeenCalledWith('restart_server', { serverId: 's' });
  });

  // The panel's first use loads its code and Radix's dialog: slow on a busy machine.
  it('opens the server panel from the tools count and from "Details"', async () => {
    const user = userEvent.setup();
    useEdgeConfigStore.getState().setConfig(
      withServers({
        s: {
          command: 'node',
          args: ['s.js'],
          status: 'RUNNING',
          tools: [{ name: 'a' }, { name: 'b' }],
        },
      }),
    );
    // An agent without the request: the panel shows the tools of the record.
    main.sidecar.callPython.mockImplementation(async (method) => {
      if (method === 'get_server_features') throw { code: -32601, message: 'Method not found' };
      return {};
    });
    await renderApp();
    await user.click(within(card('s')).getByRole('button', { name: '2 tools of s: details' }));
    // The panel's code is fetched on first use: slow on a busy machine.
    const panel = await screen.findByRole('dialog', {}, { timeout: 15_000 });
    expect(within(panel).getByRole('tab', { name: 'Tools (2)' })).toBeInTheDocument();
    await waitFor(() =>
      expect(main.sidecar.callPython).toHaveBeenCalledWith('get_server_features', {
        serverId: 's',
      }),
    );
    expect(within(panel).getByRole('tab', { name: 'Tools (2)' })).toBeInTheDocument();
    await user.click(within(panel).getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    await user.click(
      within(await openCardMenu(user, 's')).getByRole('menuitem', { name: 'Details' }),
    );
    expect(await screen.findByRole('dialog', {}, { timeout: 15_000 })).toHaveTextContent(
      'node s.js',
    );
  }, 60_000);

  it('keeps the card menu open on "View Logs" and closes it on a press outside', async () => {
    const user = userEvent.setup();
    await renderApp();
    const menu = await openCardMenu(user, 'orbitdesk');
    await user.click(within(menu).getByRole('menuitem', { name: 'View Logs' }));
    expect(cardMenu()).toBeInTheDocument();
    expect(
      await screen.findByText('All Logs - orbitdesk (0 entries)', {}, { timeout: 15_000 }),
    ).toBeInTheDocument();
    await act(async () => {
      await user.click(screen.getByRole('heading', { name: 'AI Integrations' }));
    });
    expect(cardMenu()).not.toBeInTheDocument();
  });

  it('draws no cards until it knows its width, then draws them in the columns that width gives', async () => {
    // A resize observer that reports only when the test says so.
    const observers: { report: () => void; targets: Element[] }[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        targets: Element[] = [];
        constructor(callback: ResizeObserverCallback) {
          observers.push({ report: () => callback([], this as never), targets: this.targets });
        }
        observe(target: Element) {
          this.targets.push(target);
        }
        unobserve() {}
        disconnect() {}
      },
    );
    // Two 400 px columns and their 20 px gap fit in 1160 px; three do not.
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(1160);
    try {
      useEdgeConfigStore.getState().setConfig(
        withServers({
          a: { command: 'node', args: ['a.js'] },
          b: { command: 'node', args: ['b.js'] },
          c: { command: 'node', args: ['c.js'] },
        }),
      );
      await renderApp();
      expect(screen.queryAllByRole('article')).toEqual([]);

      const grid = screen.getByRole('list', { name: 'Servers' });
      await act(async () => {
        for (const observer of observers.filter((o) => o.targets.includes(grid))) {
          observer.report();
        }
        await new Promise((resolve) => setTimeout(resolve));
      });
      const rows = [...grid.children].map((row) =>
        within(row as HTMLElement)
          .queryAllByRole('article')
          .map((article) => article.dataset.serverId),
      );
      expect(rows.slice(0, 2)).toEqual([
        ['orbitdesk', 'a'],
        ['b', 'c'],
      ]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
