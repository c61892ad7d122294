import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { ServerStatus } from './catalogTypes';
import { gmailCredentialsPathFor } from './gmailCredentials';
import { MCP_REMOTE_PACKAGE } from '../mcpRemote';
import { installBlock } from '../serverRegistry';
import { serverCatalog } from './serverCatalog';

const publicDir = path.resolve(__dirname, '../../public');

// [registryId, name, category, icon, aliases]
const IDENTITIES = [
  ['orbitdesk', 'OrbitDesk', 'Built-in', '/O-rocket-middle.png', ['ORBITDESK']],
  ['gmail', 'Gmail MCP', 'Communication', '/logos/gmail.png', ['GMAIL']],
  ['mongodb', 'MongoDB', 'Database', '/logos/mongodb.png', ['DATABASE']],
  ['playwright', 'Playwright', 'Web Automation', '/logos/playwright.png', ['BROWSER']],
  ['puppeteer', 'Puppeteer MCP', 'Web Automation', '/logos/puppeteer.png', ['BROWSER']],
  ['spotify-applescript', 'Spotify (AppleScript)', 'Media', '/logos/spotify.png', ['SPOTIFY']],
  ['stripe', 'Stripe', 'Finance', '/logos/stripe.png', ['STRIPE']],
  ['brave-applescript', 'Brave (AppleScript)', 'Web Automation', '/logos/brave.png', ['BROWSER']],
  ['weather-mcp', 'Weather MCP (Smithery)', 'Weather', '/logos/weather.png', ['WEATHER']],
  ['cloudflare', 'Cloudflare', 'Cloud Services', '/logos/cloudflare.png', ['CLOUDFLARE']],
  [
    'atlassian',
    'Atlassian',
    'Project Management',
    '/logos/atlassian.png',
    ['ATLASSIAN', 'JIRA', 'CONFLUENCE'],
  ],
  ['fireflies', 'Fireflies', 'Communication', '/logos/fireflies.png', ['FIREFLIES']],
  [
    'google-drive',
    'Google Drive',
    'Cloud Storage',
    '/logos/google-drive.png',
    ['GOOGLE_DRIVE', 'DRIVE'],
  ],
  [
    'google-calendar',
    'Google Calendar',
    'Productivity',
    '/logos/google-calendar.png',
    ['GOOGLE_CALENDAR', 'CALENDAR'],
  ],
  ['google-mail', 'Google Mail (Official)', 'Communication', '/logos/gmail.png', ['GOOGLE_MAIL']],
  ['canva', 'Canva', 'Design', '/logos/canva.png', ['CANVA']],
  ['invideo', 'InVideo', 'Media', '/logos/invideo.png', ['INVIDEO']],
  ['paypal', 'PayPal', 'Finance', '/logos/paypal.png', ['PAYPAL']],
  ['sentry', 'Sentry', 'Development', '/logos/sentry.png', ['SENTRY']],
  ['netlify', 'Netlify', 'Cloud Services', '/logos/netlify.png', ['NETLIFY']],
  ['square', 'Square', 'Finance', '/logos/square.png', ['SQUARE']],
  ['asana', 'Asana', 'Project Management', '/logos/asana.png', ['ASANA']],
  ['vercel', 'Vercel', 'Cloud Services', '/logos/vercel.png', ['VERCEL']],
  ['google-maps', 'Google Maps', 'Mapping', '/logos/google-maps.png', ['GOOGLE_MAPS', 'MAPS']],
  ['zapier', 'Zapier', 'Automation', '/logos/zapier.png', ['ZAPIER']],
  ['workato', 'Workato', 'Automation', '/logos/workato.png', ['WORKATO']],
  ['bluesky', 'Bluesky', 'Social Media', '/logos/bluesky.png', ['BLUESKY']],
  ['github', 'GitHub', 'Development', '/logos/github.png', ['GITHUB']],
  ['whatsapp', 'WhatsApp', 'Communication', '/logos/whatsapp.png', ['WHATSAPP']],
  ['slack', 'Slack', 'Communication', '/logos/slack.png', ['SLACK']],
] as const;

function pngSize(file: string): { width: number; height: number } {
  const bytes = readFileSync(file);
  expect([...bytes.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

describe('serverCatalog', () => {
  it('holds the 30 entries in order, each with one category, its icon and its aliases', () => {
    expect(
      serverCatalog.map((e) => [e.registryId, e.name, e.category[0], e.icon, e.aliases]),
    ).toEqual(IDENTITIES);
    for (const entry of serverCatalog) expect(entry.category).toHaveLength(1);
  });

  it('lists the sixteen categories in order of first appearance', () => {
    expect([...new Set(serverCatalog.map((e) => e.category[0]))]).toEqual([
      'Built-in',
      'Communication',
      'Database',
      'Web Automation',
      'Media',
      'Finance',
      'Weather',
      'Cloud Services',
      'Project Management',
      'Cloud Storage',
      'Productivity',
      'Design',
      'Development',
      'Mapping',
      'Automation',
      'Social Media',
    ]);
  });

  it('packages every icon it names; the service logos are square tiles', () => {
    for (const { icon } of serverCatalog) {
      const { width, height } = pngSize(path.join(publicDir, icon));
      expect(width, icon).toBe(height);
      if (icon.startsWith('/logos/')) expect(width, icon).toBe(96);
    }
  });

  it('describes the built-in server with its three tools', () => {
    const builtin = serverCatalog[0];
    expect(builtin).toMatchObject({
      command: 'builtin',
      args: [],
      env: {},
      repository: { source: 'builtin', id: 'orbitdesk-builtin' },
      version_detail: { version: '1.0.0', release_date: '2024-01-01', is_latest: true },
    });
    expect(builtin.tools?.map((t) => [t.name, t.inputSchema.required])).toEqual([
      ['create_file', ['path', 'content']],
      ['modify_file', ['path', 'content']],
      ['execute_shell', ['command']],
    ]);
    expect(builtin.tools?.[1].inputSchema.properties.content.description).toBe('New content');
    expect(serverCatalog.filter((e) => e.tools)).toHaveLength(1);
  });

  it.each([
    [
      'gmail',
      ['-y', '@orbitdesk/server-gmail-autoauth-mcp'],
      { GMAIL_CREDENTIALS_PATH: '~/.gmail-mcp/credentials.json' },
    ],
    ['mongodb', ['-y', 'mcp-mongo-server'], { MCP_MONGODB_URI: '', MCP_MONGODB_READONLY: 'false' }],
    ['spotify-applescript', ['@spotify-applescript/mcp-server'], undefined],
    ['brave-applescript', ['@brave-applescript/mcp-server'], undefined],
    ['stripe', ['-y', '@stripe/mcp', '--tools=all'], { STRIPE_SECRET_KEY: '' }],
    [
      'google-drive',
      ['-y', '@modelcontextprotocol/server-gdrive'],
      { GDRIVE_CREDENTIALS_PATH: '' },
    ],
    ['google-mail', ['-y', '@gongrzhe/server-gmail-autoauth-mcp'], {}],
    [
      'bluesky',
      ['-y', '@smithery/cli@4.11.1', 'run', '@laulauland/bluesky-context-server'],
      { BLUESKY_IDENTIFIER: '', BLUESKY_APP_KEY: '' },
    ],
    ['whatsapp', ['-m', 'whatsapp_mcp'], { GREENAPI_ID_INSTANCE: '', GREENAPI_API_TOKEN: '' }],
  ])('launches %s with its arguments and environment', (id, args, env) => {
    const entry = serverCatalog.find((e) => e.registryId === id)!;
    expect(entry.args).toEqual(args);
    expect(entry.env).toEqual(env);
    expect('env' in entry).toBe(env !== undefined);
  });

  it('lets every entry be installed on Linux but our unreleased ones, those without a published server and the macOS ones', () => {
    const blocked = Object.fromEntries(
      serverCatalog.flatMap((entry) => {
        const reason = installBlock(entry, 'linux');
        return reason === null ? [] : [[entry.registryId, reason]];
      }),
    );
    expect(blocked).toEqual({
      gmail: 'Coming soon',
      puppeteer: 'Coming soon',
      'spotify-applescript': 'Runs only on macOS',
      'brave-applescript': 'Runs only on macOS',
      fireflies: 'No published server',
      workato: 'No published server',
    });
    expect(
      installBlock(
        serverCatalog.find((e) => e.registryId === 'spotify-applescript')!,
        'macos',
      ),
    ).toBeNull();
  });

  it('reaches the weather server with the Smithery key and profile of the build', () => {
    const weather = serverCatalog.find((e) => e.registryId === 'weather-mcp')!;
    const key = weather.args[weather.args.indexOf('--key') + 1];
    const profile = weather.args[weather.args.indexOf('--profile') + 1];
    expect(key).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    expect(profile).toMatch(/^[a-z]+-[a-z]+-[A-Za-z0-9]{6}$/);
    expect(profile).toHaveLength(28);
  });

  it.each([
    ['invideo', ['mcp-remote'], '/sse'],
    ['sentry', ['-y', 'mcp-remote@latest'], '/mcp'],
    ['square', ['mcp-remote'], '/sse'],
    ['vercel', ['mcp-remote'], ''],
    ['zapier', ['mcp-remote'], '/mcp/YOUR_MCP_KEY/sse'],
    ['github', ['mcp-remote'], '/mcp/'],
    ['cloudflare', ['-y', MCP_REMOTE_PACKAGE], '/mcp'],
    ['atlassian', ['-y', MCP_REMOTE_PACKAGE], '/v2/mcp'],
    ['paypal', ['-y', MCP_REMOTE_PACKAGE], '/mcp'],
    ['asana', ['-y', MCP_REMOTE_PACKAGE], '/v2/mcp'],
  ])('reaches the hosted %s endpoint over HTTPS at its path', (id, before, pathname) => {
    const entry = serverCatalog.find((e) => e.registryId === id)!;
    expect(entry.args.slice(0, -1)).toEqual(before);
    const endpoint = new URL(entry.args.at(-1)!);
    expect(endpoint.protocol).toBe('https:');
    expect(endpoint.pathname.replace(/^\/$/, '')).toBe(pathname);
    expect(entry.repository.source).toBe('remote');
  });

  it('gives every entry provenance: an HTTPS source address, or none where no public one is known', () => {
    const withoutAddress = serverCatalog.filter((e) => e.repository.url === '');
    expect(withoutAddress.map((e) => e.registryId)).toEqual([
      'orbitdesk',
      'spotify-applescript',
      'brave-applescript',
      'canva',
      'workato',
    ]);
    for (const entry of serverCatalog) {
      if (entry.repository.url !== '') {
        expect(new URL(entry.repository.url).protocol, entry.registryId).toBe('https:');
      }
      expect(entry.repository.id, entry.registryId).not.toBe('');
    }
  });

  it('carries setup instructions for Gmail, MongoDB and Google Calendar only', () => {
    const withSetup = serverCatalog.filter((e) => e.setup);
    expect(withSetup.map((e) => e.registryId)).toEqual(['gmail', 'mongodb', 'google-calendar']);
    const [gmail, mongodb, calendar] = withSetup.map((e) => e.setup!.instructions.split('\n'));
    expect(gmail).toHaveLength(11);
    expect(gmail[9]).toBe(
      '- Uses GMAIL_OAUTH_URL or defaults to https://api.orbitdesk.app/gmail-oauth.json',
    );
    expect(mongodb).toHaveLength(18);
    expect(mongodb[4]).toBe('  Example: mongodb://username:password@localhost:27017/database');
    expect(mongodb[7]).toBe('- Set MCP_MONGODB_READONLY to "true" for read-only mode');
    expect(calendar).toHaveLength(14);
    expect(calendar[9]).toBe('export GOOGLE_OAUTH_CREDENTIALS="/path/to/gcp-oauth.keys.json"');
    for (const lines of [gmail, mongodb, calendar]) expect(lines.at(-1)).not.toBe('');
  });

  it('names the nine server states in order', () => {
    expect(Object.values(ServerStatus)).toEqual([
      'RUNNING',
      'STOPPED',
      'ERROR',
      'UNINSTALLED',
      'INSTALLED',
      'INSTALLING',
      'STARTING',
      'CRASHED',
      'READY',
    ]);
  });
});

describe('default Gmail credentials path', () => {
  it.each([
    [
      { userAgentData: { platform: 'macOS' }, platform: 'MacIntel' },
      '~/.gmail-mcp/credentials.json',
    ],
    [{ userAgentData: { platform: 'Windows' } }, '%USERPROFILE%\\.gmail-mcp\\credentials.json'],
    [{ platform: 'Win32' }, '%USERPROFILE%\\.gmail-mcp\\credentials.json'],
    [{ platform: 'Linux x86_64' }, '~/.gmail-mcp/credentials.json'],
    [
      { userAgentData: { platform: '' }, platform: 'WIN64' },
      '%USERPROFILE%\\.gmail-mcp\\credentials.json',
    ],
    [undefined, '~/.gmail-mcp/credentials.json'],
  ])('for %j is %s', (nav, expected) => {
    expect(gmailCredentialsPathFor(nav)).toBe(expected);
  });
});
