import { act, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { useEdgeConfigStore } from '../stores/edgeConfigStore';
import { renderApp } from './renderApp';
import { edgeConfig, signedInScreenTests } from './testSupport';

const main = signedInScreenTests();

const SAVED = { a: { command: 'node', args: ['a.js'], env: {} } };

beforeEach(() => {
  useEdgeConfigStore
    .getState()
    .setConfig(edgeConfig({ mcp_json: { mcpServers: SAVED, other: 'kept' } }));
});

async function openEditor() {
  const user = userEvent.setup();
  await renderApp();
  await user.click(screen.getByRole('button', { name: 'JSON View' }));
  // The editor is fetched when the view is first chosen.
  return (await screen.findByRole('textbox', {
    name: 'MCP servers as JSON',
  })) as HTMLTextAreaElement;
}

const edit = (field: HTMLTextAreaElement, text: string) =>
  act(async () => {
    fireEvent.input(field, { target: { value: text } });
  });

const banner = () => screen.queryByRole('alert');

describe('McpJsonEditor', { timeout: 20_000 }, () => {
  it('shows the whole server map indented, without spell checking', async () => {
    const field = await openEditor();
    expect(field.value).toBe(JSON.stringify(SAVED, null, 2));
    expect(field).toHaveAttribute('spellcheck', 'false');
    expect(field).toHaveAttribute('placeholder', 'Enter JSON data...');
  });

  it('saves every edit that yields an object, keeping the other members of mcp_json', async () => {
    const field = await openEditor();
    await edit(field, '{"b": {"command": "x"}}');
    expect(main.sidecar.callPython).toHaveBeenCalledWith('update_edge_config', {
      mcp_json: { mcpServers: { b: { command: 'x' } }, other: 'kept' },
      installedMCPs: {
        b: {
          serverId: 'b',
          id: 'b',
          command: 'x',
          args: [],
          env: {},
          tools: [],
          registryId: 'b',
          status: 'INSTALLING',
        },
      },
    });
    expect(banner()).toBeNull();
    expect(main.consoleSpies.info).toHaveBeenCalledWith(
      '[INFO] [mcpJsonEditor] Updated mcp_json from JSON editor',
    );
  });

  it.each([
    ['[]', 'JSON must be an object with serverId as keys.', null],
    ['"x"', 'JSON must be an object with serverId as keys.', null],
    ['{', 'Invalid JSON syntax', 'Line 1, column 2'],
    ['{\n  "a": {,\n}', 'Invalid JSON syntax', 'Line 2, column 9'],
  ])('%j shows the banner and saves nothing', async (text, message, position) => {
    const field = await openEditor();
    await edit(field, text);
    expect(banner()).toHaveTextContent(message);
    expect(banner()?.firstElementChild?.nextElementSibling?.firstElementChild).toHaveTextContent(
      message,
    );
    if (position) expect(banner()).toHaveTextContent(position);
    else expect(banner()?.textContent).toBe(message);
    expect(field.value).toBe(text);
    expect(main.sidecar.callPython).not.toHaveBeenCalled();
  });

  it('takes a pasted client configuration as the map inside it', async () => {
    const field = await openEditor();
    const everything = { command: 'npx', args: ['-y', '@modelcontextprotocol/server-everything'] };
    await edit(field, JSON.stringify({ mcpServers: { ...SAVED, everything } }));
    const [method, params] = main.sidecar.callPython.mock.calls[0];
    expect(method).toBe('update_edge_config');
    expect(params).toMatchObject({
      mcp_json: { mcpServers: { ...SAVED, everything }, other: 'kept' },
      installedMCPs: { everything: { serverId: 'everything', status: 'INSTALLING' } },
    });
    expect(Object.keys((params as { installedMCPs: object }).installedMCPs)).not.toContain(
      'mcpServers',
    );
  });

  it('names each server it cannot save and saves nothing', async () => {
    const field = await openEditor();
    await edit(field, '{"mcpServers": {"a": {"command": "node"}, "b": {"args": "x"}, "c": 1}}');
    expect(banner()).toHaveTextContent('Nothing was saved: fix these servers first.');
    expect(banner()).toHaveTextContent('"b": needs a "command" (or a "url" for a hosted server)');
    expect(banner()).toHaveTextContent('"c": must be an object');
    expect(main.sidecar.callPython).not.toHaveBeenCalled();
  });

  it('refills an emptied field with the saved map and keeps the message until the next edit', async () => {
    const field = await openEditor();
    await edit(field, '');
    expect(field.value).toBe(JSON.stringify(SAVED, null, 2));
    expect(banner()).toHaveTextContent('Invalid JSON syntax');
    await edit(field, '{}');
    expect(banner()).toBeNull();
  });

  it('reports a failed save', async () => {
    main.sidecar.callPython.mockRejectedValue(new Error('link down'));
    const field = await openEditor();
    await edit(field, '{}');
    expect(banner()).toHaveTextContent('Error updating configuration');
    expect(main.consoleSpies.error).toHaveBeenCalledWith(
      '[ERROR] [mcpJsonEditor] Failed to update mcp_json:',
      expect.objectContaining({ message: 'link down' }),
    );
  });

  it('leaves the typed text alone when the agent pushes a new configuration', async () => {
    const field = await openEditor();
    await edit(field, '{"typing": ');
    await act(async () => {
      useEdgeConfigStore.getState().setConfig(edgeConfig({ mcp_json: { mcpServers: {} } }));
    });
    expect(field.value).toBe('{"typing": ');
  });
});
