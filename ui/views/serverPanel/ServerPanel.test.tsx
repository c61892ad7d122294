import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RpcRequest } from '../../services/protocol';
import { captureConsole } from '../../services/testing/consoleCapture';
import { FakeSidecar } from '../../services/testing/fakeSidecar';
import { loadFreshPage, type FreshPage } from '../../services/testing/freshModules';
import { edgeConfig, layOutAtWindowHeight, signedInUser } from '../testSupport';

const ADD = {
  name: 'add',
  description: 'Adds two numbers',
  inputSchema: {
    type: 'object',
    properties: { a: { type: 'number', description: 'First' }, b: { type: 'number' } },
    required: ['a', 'b'],
  },
  annotations: { readOnlyHint: true, idempotentHint: true },
};
const ECHO = {
  name: 'echo',
  title: 'Echo',
  description: 'Echoes back the input',
  inputSchema: {
    type: 'object',
    properties: { message: { type: 'string' } },
    required: ['message'],
  },
  annotations: { destructiveHint: true, openWorldHint: false },
};
const FEATURES = {
  status: 'success',
  serverId: 'everything',
  serverStatus: 'RUNNING',
  tools: [ECHO, ADD],
  prompts: [
    {
      name: 'complex_prompt',
      description: 'A prompt with arguments',
      arguments: [{ name: 'temperature', required: true }],
    },
  ],
  resources: [{ uri: 'test://static/resource/1', name: 'Resource 1', mimeType: 'text/plain' }],
  resourceTemplates: [{ uriTemplate: 'test://static/resource/{id}', name: 'Static Resource' }],
};

const SECRET = 'ghp_0123456789abcdefSECRET';

function config(entry: Record<string, unknown> = {}) {
  return edgeConfig({
    installedMCPs: {
      everything: {
        serverId: 'everything',
        id: 'everything',
        status: 'RUNNING',
        tools: [{ name: 'echo', inputSchema: { type: 'object' } }],
        registryId: 'everything',
        ...entry,
      },
      other: { serverId: 'other', status: 'RUNNING' },
    },
    mcp_json: {
      mcpServers: {
        everything: {
          command: 'npx',
          args: ['-y', '@modelcontextprotocol/server-everything'],
          env: { GITHUB_TOKEN: SECRET },
        },
      },
    },
  });
}

type Reply = (response: Record<string, unknown>) => void;

// Each first render loads Radix and the icons anew: slow on a busy machine.
describe('ServerPanel', { timeout: 60_000 }, () => {
  let sidecar: FakeSidecar;
  let page: FreshPage;
  let output: ReturnType<typeof captureConsole>;

  async function openPanel(serverId = 'everything') {
    const { default: ServerPanel } = await import('./ServerPanel');
    render(<ServerPanel serverId={serverId} onClose={() => {}} />);
  }

  const tool = (name: string) =>
    document.querySelector<HTMLElement>(`article[data-tool="${name}"]`);
  const lastUpdate = () => {
    const updates = sidecar.requestsFor('update_edge_config');
    return updates[updates.length - 1]?.params as Record<string, any> | undefined;
  };

  beforeEach(async () => {
    output = captureConsole();
    layOutAtWindowHeight();
    sidecar = await FakeSidecar.start();
    sidecar.on('get_server_features', (_request, reply) => reply({ result: FEATURES }));
    sidecar.on('update_edge_config', (_request, reply) => reply({ result: { status: 'success' } }));
    page = await loadFreshPage(sidecar.url);
    page.useAuthStore.setState({ user: signedInUser() });
    page.useEdgeConfigStore.getState().setConfig(config());
    await page.PythonService.initialize();
  });

  afterEach(async () => {
    cleanup();
    page.PythonService.socket.disconnect();
    vi.unstubAllEnvs();
    vi.restoreAllMocks();
    await sidecar.stop();
  });

  it('shows the tools with their parameters and hints, the prompts and the resources, and no secret', async () => {
    await openPanel();
    await waitFor(() => expect(tool('add')).not.toBeNull());
    expect(sidecar.requestsFor('get_server_features')[0].params).toEqual({
      serverId: 'everything',
    });
    const add = within(tool('add')!);
    expect(add.getByText('Adds two numbers')).toBeInTheDocument();
    expect(tool('add')!.querySelector('ul')!.textContent).toBe(
      'a: numberrequired — Firstb: numberrequired',
    );
    expect(add.getByText('read-only')).toBeInTheDocument();
    expect(add.getByText('idempotent')).toBeInTheDocument();
    expect(within(tool('echo')!).getByText('destructive')).toBeInTheDocument();
    expect(within(tool('echo')!).queryByText('open-world')).not.toBeInTheDocument();
    expect(screen.getByRole('tab', { name: 'Tools (2)' })).toHaveAttribute('aria-selected', 'true');

    fireEvent.click(screen.getByRole('tab', { name: 'Prompts (1)' }));
    expect(screen.getByText('complex_prompt')).toBeInTheDocument();
    expect(screen.getByText('temperature')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: 'Resources (2)' }));
    expect(screen.getByText('test://static/resource/1')).toBeInTheDocument();
    expect(screen.getByText('test://static/resource/{id}')).toBeInTheDocument();
    expect(screen.getByText('template')).toBeInTheDocument();

    expect(screen.getByLabelText('Launch command')).toHaveTextContent(
      'GITHUB_TOKEN=*** npx -y @modelcontextprotocol/server-everything',
    );
    expect(document.body.textContent).not.toContain(SECRET);
    expect(output.fullOutput()).not.toContain(SECRET);
  });

  it("switches a tool off and on through the entry's disabledTools, keeping the entry's other fields", async () => {
    page.useEdgeConfigStore.getState().setConfig(config({ disabledTools: ['gone'] }));
    await openPanel();
    const echoSwitch = await screen.findByRole('switch', { name: 'Tool echo' });
    expect(echoSwitch).toHaveAttribute('aria-checked', 'true');
    fireEvent.click(echoSwitch);
    await sidecar.until(() => sidecar.requestsFor('update_edge_config').length === 1);
    expect(lastUpdate()!.installedMCPs.everything).toMatchObject({
      serverId: 'everything',
      registryId: 'everything',
      disabledTools: ['gone', 'echo'],
    });
    expect(lastUpdate()!.installedMCPs.other).toEqual({ serverId: 'other', status: 'RUNNING' });
    expect(screen.getByRole('switch', { name: 'Tool echo' })).toHaveAttribute(
      'aria-checked',
      'false',
    );

    fireEvent.click(screen.getByRole('switch', { name: 'Tool echo' }));
    await sidecar.until(() => sidecar.requestsFor('update_edge_config').length === 2);
    expect(lastUpdate()!.installedMCPs.everything.disabledTools).toEqual(['gone']);
  });

  it('"All off" and "All on" switch only the tools the filter shows', async () => {
    await openPanel();
    await waitFor(() => expect(tool('add')).not.toBeNull());
    fireEvent.input(screen.getByRole('searchbox', { name: 'Filter tools' }), {
      target: { value: 'ECHOES' },
    });
    await waitFor(() => expect(tool('add')).toBeNull());
    expect(tool('echo')).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'All off' }));
    await sidecar.until(() => sidecar.requestsFor('update_edge_config').length === 1);
    expect(lastUpdate()!.installedMCPs.everything.disabledTools).toEqual(['echo']);
    fireEvent.input(screen.getByRole('searchbox', { name: 'Filter tools' }), {
      target: { value: '' },
    });
    await waitFor(() => expect(tool('add')).not.toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'All off' }));
    await sidecar.until(() => sidecar.requestsFor('update_edge_config').length === 2);
    expect(lastUpdate()!.installedMCPs.everything.disabledTools).toEqual(['echo', 'add']);
    fireEvent.click(screen.getByRole('button', { name: 'All on' }));
    await sidecar.until(() => sidecar.requestsFor('update_edge_config').length === 3);
    expect(lastUpdate()!.installedMCPs.everything.disabledTools).toEqual([]);
    fireEvent.input(screen.getByRole('searchbox', { name: 'Filter tools' }), {
      target: { value: 'zzz' },
    });
    expect(await screen.findByText('No tool matches “zzz”.')).toBeInTheDocument();
  });

  it('asks again when the agent says the lists changed, and only for this server', async () => {
    await openPanel();
    await waitFor(() => expect(tool('add')).not.toBeNull());
    sidecar.on('get_server_features', (_request, reply) =>
      reply({
        result: {
          ...FEATURES,
          tools: [...FEATURES.tools, { name: 'longRunningOperation', inputSchema: {} }],
        },
      }),
    );
    sidecar.pushEvent('mcp_server_features', { serverId: 'other' });
    sidecar.pushEvent('mcp_server_features', { serverId: 'everything' });
    await waitFor(() => expect(tool('longRunningOperation')).not.toBeNull());
    expect(sidecar.requestsFor('get_server_features')).toHaveLength(2);
  });

  it("shows the record's tools from an agent without the request, and offers no call", async () => {
    sidecar.on('get_server_features', (_request, reply) =>
      reply({ error: { code: -32601, message: 'Method not found' } }),
    );
    await openPanel();
    await waitFor(() =>
      expect(screen.getByText(/This agent tells only the tools/)).toBeInTheDocument(),
    );
    expect(tool('echo')).not.toBeNull();
    expect(screen.queryByRole('button', { name: 'Try echo' })).not.toBeInTheDocument();
    expect(screen.getByRole('tab', { name: 'Prompts (0)' })).toBeInTheDocument();
    // The record changing does not ask again: the agent has no such request.
    act(() => page.useEdgeConfigStore.getState().setConfig(config({ status: 'STARTING' })));
    act(() => page.useEdgeConfigStore.getState().setConfig(config()));
    expect(sidecar.requestsFor('get_server_features')).toHaveLength(1);
  });

  it('calls a tool with the arguments the form built and draws the answer', async () => {
    let call: RpcRequest | null = null;
    sidecar.on('call_server_tool', (request, reply) => {
      call = request;
      reply({
        result: {
          status: 'success',
          result: { content: [{ type: 'text', text: 'The sum of 2 and 3 is 5.' }] },
          durationMs: 12,
        },
      });
    });
    await openPanel();
    fireEvent.click(await screen.findByRole('button', { name: 'Try add' }));
    fireEvent.click(screen.getByRole('button', { name: 'Call' }));
    // Both fields are required: nothing is sent until they hold numbers.
    expect(
      screen.getByText(/Fix these fields first: a: Required; b: Required/),
    ).toBeInTheDocument();
    fireEvent.input(screen.getByLabelText('a'), { target: { value: '2' } });
    fireEvent.input(screen.getByLabelText('b'), { target: { value: '3' } });
    fireEvent.click(screen.getByRole('button', { name: 'Call' }));
    expect(await screen.findByText('The sum of 2 and 3 is 5.')).toBeInTheDocument();
    expect(screen.getByText('Answered in 12 ms')).toBeInTheDocument();
    expect(call!.params).toEqual({
      serverId: 'everything',
      tool: 'add',
      arguments: { a: 2, b: 3 },
      callId: expect.stringMatching(/\S/),
    });
    expect(screen.getByTestId('tool-result')).not.toHaveAttribute('data-error');
  });

  it.each([
    {
      name: "a tool's own failure, in red",
      answer: {
        result: {
          status: 'success',
          result: { content: [{ type: 'text', text: 'bad input' }], isError: true },
        },
      },
      shows: 'The tool reported an error',
    },
    {
      name: 'a refusal of the agent',
      answer: { error: { code: -32602, message: 'Unknown tool: echo' } },
      shows: 'Unknown tool: echo',
    },
    {
      name: 'an agent that cannot call',
      answer: { error: { code: -32601, message: 'Method not found' } },
      shows: 'This agent cannot call tools from the app: update the app.',
    },
  ])('shows $name', async ({ answer, shows }) => {
    sidecar.on('call_server_tool', (_request, reply) => reply(answer));
    await openPanel();
    fireEvent.click(await screen.findByRole('button', { name: 'Try echo' }));
    fireEvent.input(screen.getByLabelText('message'), { target: { value: 'hi' } });
    fireEvent.click(screen.getByRole('button', { name: 'Call' }));
    expect(await screen.findByText(shows)).toBeInTheDocument();
  });

  it('cancels the call in flight by its id', async () => {
    const pending: Array<{ request: RpcRequest; reply: Reply }> = [];
    sidecar.on('call_server_tool', (request, reply) => pending.push({ request, reply }));
    sidecar.on('cancel_server_tool_call', (request, reply) => {
      reply({ result: { status: 'success' } });
      const call = pending.find(
        (p) =>
          (p.request.params as { callId: string }).callId ===
          (request.params as { callId: string }).callId,
      );
      call?.reply({ error: { code: -32800, message: 'Request cancelled' } });
    });
    await openPanel();
    fireEvent.click(await screen.findByRole('button', { name: 'Try echo' }));
    fireEvent.input(screen.getByLabelText('message'), { target: { value: 'hi' } });
    fireEvent.click(screen.getByRole('button', { name: 'Call' }));
    await sidecar.until(() => pending.length === 1);
    expect(screen.getByRole('button', { name: 'Call' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel call' }));
    expect(await screen.findByText('The call was cancelled.')).toBeInTheDocument();
    const [cancel] = sidecar.requestsFor('cancel_server_tool_call');
    expect(cancel.params).toEqual({
      callId: (pending[0].request.params as { callId: string }).callId,
    });
    expect(screen.getByRole('button', { name: 'Call' })).toBeEnabled();
  });

  it('stops, starts and restarts the server', async () => {
    sidecar.on('restart_server', (_request, reply) =>
      reply({ error: { code: -32602, message: 'everything is stopped' } }),
    );
    await openPanel();
    fireEvent.click(await screen.findByRole('button', { name: 'Restart' }));
    await sidecar.until(() => sidecar.requestsFor('restart_server').length === 1);
    expect(sidecar.requestsFor('restart_server')[0].params).toEqual({ serverId: 'everything' });
    expect(await screen.findByText('everything is stopped')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await sidecar.until(() => sidecar.requestsFor('update_edge_config').length === 1);
    expect(lastUpdate()!.installedMCPs.everything.enabled).toBe(false);
    expect(screen.getByRole('button', { name: 'Restart' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Start' }));
    await sidecar.until(() => sidecar.requestsFor('update_edge_config').length === 2);
    expect(lastUpdate()!.installedMCPs.everything.enabled).toBe(true);
  });
});
