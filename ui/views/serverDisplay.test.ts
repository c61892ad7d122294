import { describe, expect, it } from 'vitest';
import { serverDisplay } from './serverDisplay';

const unknown = { serverId: 'tool', command: 'node', args: ['/opt/tool.js'] };
const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const FALLBACK = {
  title: 'Custom MCP (node)',
  description: 'Unknown MCP server: node /opt/tool.js',
  icon: '/logos/default.svg',
  category: 'Custom',
  isBuiltin: false,
  version: undefined,
  website: undefined,
};

describe('serverDisplay', () => {
  it.each([
    { name: 'no serverInfo', serverInfo: undefined, shown: {} },
    {
      name: 'every field',
      serverInfo: {
        name: 'tool-server',
        title: 'Tool Server',
        version: '1.2.0',
        description: 'Does tool things',
        websiteUrl: 'https://tools.example.test',
        icons: [{ src: PNG, mimeType: 'image/png', sizes: ['48x48'] }],
      },
      shown: {
        title: 'Tool Server',
        version: '1.2.0',
        description: 'Does tool things',
        website: 'https://tools.example.test',
        icon: PNG,
      },
    },
    {
      name: 'a name without a title',
      serverInfo: { name: 'tool-server' },
      shown: { title: 'tool-server' },
    },
    {
      name: 'an https icon',
      serverInfo: { icons: [{ src: 'https://h.test/i.png' }] },
      shown: { icon: 'https://h.test/i.png' },
    },
    {
      name: 'an icon in the older single field only',
      serverInfo: { icon: 'https://h.test/i.png' },
      shown: {},
    },
    {
      name: 'values of the wrong type or blank',
      serverInfo: { title: 42, name: '  ', version: 1, description: ['x'], websiteUrl: {} },
      shown: {},
    },
    {
      name: 'addresses that are no web page or picture',
      serverInfo: { websiteUrl: 'file:///etc/passwd', icons: [{ src: 'javascript:alert(1)' }] },
      shown: {},
    },
    {
      name: 'an icon over plain http',
      serverInfo: { icons: [{ src: 'http://h.test/i.png' }] },
      shown: {},
    },
    { name: 'a list instead of a record', serverInfo: ['Tool'], shown: {} },
  ])('shows an unknown server with $name', ({ serverInfo, shown }) => {
    expect(serverDisplay({ ...unknown, serverInfo })).toEqual({ ...FALLBACK, ...shown });
  });

  it('cuts a long text the server reports', () => {
    const display = serverDisplay({ ...unknown, serverInfo: { description: 'x'.repeat(5000) } });
    expect(display.description).toHaveLength(300);
  });

  it('prefers the catalog entry to what the server reports', () => {
    const display = serverDisplay({
      serverId: 'gmail',
      command: 'npx',
      args: ['-y', '@orbitdesk/server-gmail-autoauth-mcp'],
      serverInfo: { title: 'Something else', version: '9' },
    });
    expect(display).toMatchObject({ title: 'Gmail MCP', icon: '/logos/gmail.png' });
    expect(display.version).toBeUndefined();
  });
});
