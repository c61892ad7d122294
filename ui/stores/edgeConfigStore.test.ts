import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EdgeConfig } from '../services/protocol';
import { captureConsole } from '../services/testing/consoleCapture';
import { eventually, FakeSidecar } from '../services/testing/fakeSidecar';
import { loadFreshPage, type FreshPage } from '../services/testing/freshModules';
import { deriveMcpInstances } from './mcpInstances';

describe('instances derived from the configuration', () => {
  const launch = (command: string, args: string[], env: Record<string, string> = {}) => ({
    command,
    args,
    env,
  });

  it.each([
    {
      name: 'the built-in server without id ignores its launch record',
      config: {
        installedMCPs: { orbitdesk: { status: 'RUNNING', tools: ['read_file'] } },
        mcp_json: { mcpServers: { orbitdesk: launch('python3', ['-m', 'x'], { A: '1' }) } },
      },
      expected: [
        {
          id: 'orbitdesk-builtin',
          serverId: 'orbitdesk',
          command: 'builtin',
          args: [],
          env: {},
          status: 'RUNNING',
          tools: ['read_file'],
        },
      ],
    },
    {
      name: 'the built-in server keeps its own id and env',
      config: { installedMCPs: { orbitdesk: { id: 'edge-fs', env: { ROOT: '/' } } } },
      expected: [
        { id: 'edge-fs', serverId: 'orbitdesk', command: 'builtin', args: [], env: { ROOT: '/' } },
      ],
    },
    {
      name: 'no launch record and no command gives node without arguments',
      config: { installedMCPs: { github: { registryId: 'github' } } },
      expected: [
        {
          id: 'github',
          serverId: 'github',
          command: 'node',
          args: [],
          env: {},
          registryId: 'github',
        },
      ],
    },
    {
      name: 'the installed entry supplies what the launch record lacks',
      config: {
        installedMCPs: { slack: { id: 'slack-1', command: 'npx', args: ['-y', 'slack'] } },
        mcp_json: { mcpServers: { slack: { env: { TOKEN: 't' } } } },
      },
      expected: [
        {
          id: 'slack-1',
          serverId: 'slack',
          command: 'npx',
          args: ['-y', 'slack'],
          env: { TOKEN: 't' },
        },
      ],
    },
    {
      name: 'the launch record wins for command, arguments and each variable',
      config: {
        installedMCPs: { fs: { command: 'node', args: ['old.js'], env: { A: '1', B: '2' } } },
        mcp_json: { mcpServers: { fs: launch('npx', ['-y', 'fs'], { B: '3' }) } },
      },
      expected: [
        { id: 'fs', serverId: 'fs', command: 'npx', args: ['-y', 'fs'], env: { A: '1', B: '3' } },
      ],
    },
    {
      name: 'servers only listed in mcp_json yield nothing; order follows installedMCPs',
      config: {
        installedMCPs: { zeta: {}, alpha: {} },
        mcp_json: { mcpServers: { only_here: launch('npx', []), alpha: launch('uvx', ['a']) } },
      },
      expected: [
        { id: 'zeta', serverId: 'zeta', command: 'node', args: [], env: {} },
        { id: 'alpha', serverId: 'alpha', command: 'uvx', args: ['a'], env: {} },
      ],
    },
    {
      name: 'a record without installedMCPs',
      config: { mcp_json: { mcpServers: { a: launch('x', []) } } },
      expected: [],
    },
    { name: 'no record at all', config: undefined, expected: [] },
  ])('$name', ({ config, expected }) => {
    const instances = deriveMcpInstances(config as Partial<EdgeConfig> | undefined, {});
    expect(instances).toEqual(expected.map((instance) => ({ ...instance, installing: false })));
  });

  it('marks the servers being installed', () => {
    const config = { installedMCPs: { a: {}, b: {} } };
    expect(deriveMcpInstances(config, { b: true }).map((i) => [i.serverId, i.installing])).toEqual([
      ['a', false],
      ['b', true],
    ]);
  });

  it('leaves the pushed record untouched', () => {
    const env = { A: '1' };
    const config = {
      installedMCPs: { a: { env } },
      mcp_json: { mcpServers: { a: { env: { A: '2' } } } },
    };
    deriveMcpInstances(config, {});
    expect(env).toEqual({ A: '1' });
  });
});

describe('the store', () => {
  let sidecar: FakeSidecar;
  let page: FreshPage;
  let output: ReturnType<typeof captureConsole>;

  beforeEach(async () => {
    output = captureConsole();
    sidecar = await FakeSidecar.start();
    page = await loadFreshPage(sidecar.url);
    await page.PythonService.initialize();
  });

  afterEach(async () => {
    page.PythonService.socket.disconnect();
    vi.unstubAllEnvs();
    vi.restoreAllMocks();
    await sidecar.stop();
  });

  const edge = () => page.useEdgeConfigStore.getState();

  async function push(config: object) {
    const before = edge().config;
    sidecar.pushEvent('edge:config_update', config);
    await eventually(() => edge().config !== before, 'the pushed configuration');
  }

  it('starts from the defaults and is replaced whole by each push (listening from load)', async () => {
    expect(edge().config).toMatchObject({
      name: 'Unknown Zive',
      status: 'OFFLINE',
      installedMCPs: {},
    });
    expect(edge().getWorkspacePaths()).toEqual([]);

    await push({
      id: 'e1',
      name: 'Lab PC',
      status: 'ONLINE',
      workspacepaths: ['/home/ada'],
      installedMCPs: {},
    });
    expect(edge().getWorkspacePaths()).toEqual(['/home/ada']);

    await push({ id: 'e1', name: 'Lab PC' });
    expect(edge().config).toEqual({ id: 'e1', name: 'Lab PC' });
    expect(edge().getWorkspacePaths()).toEqual([]);
    expect(edge().getMCPInstances(edge().config)).toEqual([]);
  });

  it('ignores a push whose payload is not a record', async () => {
    const before = edge().config;
    sidecar.pushEvent('edge:config_update', null);
    sidecar.pushEvent('edge:config_update', [1, 2]);
    await push({ name: 'after' });
    expect(before.name).toBe('Unknown Zive');
    expect(edge().config).toEqual({ name: 'after' });
  });

  it('drops the fields of the wrong type from a push, keeps the rest and names what it dropped', async () => {
    await push({ id: 'e1', name: 42, status: { s: 1 }, installedMCPs: { gh: { status: 9 } } });
    expect(edge().config).toEqual({ id: 'e1', installedMCPs: { gh: {} } });
    expect(
      vi
        .mocked(console.warn)
        .mock.calls.find(
          ([text]) =>
            text === '[WARN] [edgeConfigStore] Dropped configuration fields of the wrong type:',
        )?.[1],
    ).toEqual(['name', 'status', 'installedMCPs.gh.status']);
  });

  it('logs pushed and saved records without server credentials', async () => {
    const key = '3c7e2a90-41bd-4f6e-9a07-d2c8e61b5f34';
    const endpointKey = 'q8Rt5vWx2Yz7Ab4Cd';
    const weather = {
      command: 'npx',
      args: ['-y', '@smithery/cli@latest', 'run', '@Skyfarer/weather_mcp', '--key', key],
      env: { WEATHER_TOKEN: key },
    };
    const remote = {
      command: 'npx',
      args: ['mcp-remote', `https://mcp.example.test/${endpointKey}/sse?key=${key}`],
    };
    sidecar.on('update_edge_config', (_request, reply) => reply({ result: null }));

    await push({
      installedMCPs: { weather: { ...weather, status: 'RUNNING' }, remote },
      mcp_json: { mcpServers: { weather, remote } },
    });
    await edge().saveConfigToBackend({ mcp_json: { mcpServers: { weather, remote } } });

    const texts = output.texts('info');
    for (const line of [
      '[INFO] [python-service] PE: edge:config_update',
      '[INFO] [edgeConfigStore] Zive config updated:',
      '[INFO] [edgeConfigStore] Zive config saved to backend:',
    ])
      expect(texts).toContain(line);
    expect(output.fullOutput()).toMatch(/'--key',\s+'\*\*\*'/);
    expect(output.fullOutput()).not.toContain(key);
    expect(output.fullOutput()).not.toContain(endpointKey);
    expect(sidecar.requestsFor('update_edge_config')[0].params).toEqual({
      mcp_json: { mcpServers: { weather, remote } },
    });
  });

  it('logs a push of many servers masked, with one masked copy for both of its lines', async () => {
    const servers = Object.fromEntries(
      Array.from({ length: 300 }, (_, i) => [
        `s${i}`,
        {
          command: 'npx',
          args: ['--token', `tok-${i}-secret`],
          env: { API_TOKEN: `env-${i}-secret` },
        },
      ]),
    );
    await push({ installedMCPs: servers, mcp_json: { mcpServers: servers } });
    const updated = '[INFO] [edgeConfigStore] Zive config updated:';
    await eventually(() => output.texts('info').includes(updated), 'the update line');

    const lineOf = (text: string) => output.lines.findIndex((line) => line.text === text);
    const pushedAt = lineOf('[INFO] [python-service] PE: edge:config_update');
    const updatedAt = lineOf(updated);
    expect(pushedAt).toBeGreaterThanOrEqual(0);
    expect(pushedAt).toBeLessThan(updatedAt);
    expect(output.lines[updatedAt].args[1]).toBe(output.lines[pushedAt].args[1]);
    expect(output.fullOutput()).toContain("'--token', '***'");
    expect(output.fullOutput()).not.toContain('secret');
  });

  it('finishes the installs whose server appears in the pushed launch records', async () => {
    edge().beginInstall('github');
    edge().beginInstall('slack');
    const marks = edge().installingServerIds;

    await push({ installedMCPs: {}, mcp_json: { mcpServers: { other: {} } } });
    expect(edge().installingServerIds).toBe(marks);

    await push({ installedMCPs: {}, mcp_json: { mcpServers: { github: {} } } });
    expect(edge().installingServerIds).toEqual({ slack: true });
    expect(marks).toEqual({ github: true, slack: true });

    edge().endInstall('slack');
    expect(edge().installingServerIds).toEqual({});
  });

  it('applies an edit at once and sends only the edited fields', async () => {
    let answer!: () => void;
    sidecar.on('update_edge_config', (_request, reply) => (answer = () => reply({ result: null })));
    await push({ id: 'e1', name: 'Old', installedMCPs: { a: {} } });

    const saving = edge().saveConfigToBackend({ name: 'Renamed' });
    expect(edge().config).toEqual({ id: 'e1', name: 'Renamed', installedMCPs: { a: {} } });
    await sidecar.until(() => sidecar.requestsFor('update_edge_config').length === 1, 'the edit');
    expect(sidecar.requestsFor('update_edge_config')[0].params).toEqual({ name: 'Renamed' });
    answer();
    await saving;
  });

  it('passes a failed send on and keeps the local edit', async () => {
    sidecar.on('update_edge_config', (_request, reply) =>
      reply({ error: { code: 1, message: 'read-only' } }),
    );
    const mcp_json = { mcpServers: { a: { command: 'npx', args: [], env: {} } }, other: 1 };

    await expect(edge().saveConfigToBackend({ mcp_json })).rejects.toEqual({
      code: 1,
      message: 'read-only',
    });
    expect(edge().config.mcp_json).toBe(mcp_json);
    expect(vi.mocked(console.error).mock.calls.map((call) => call[0])).toContain(
      '[ERROR] [edgeConfigStore] Failed to save config to backend:',
    );
  });
});
