import { expect, it } from 'vitest';
import { maskDeepLinkKeys, maskKeyFieldsInText, redactForLog, redactStepwise } from './secrets';

it('shortens key fields and hides server environments in a logged record, leaving the original', () => {
  const payload = {
    apiKey: 'abcdefgh12345',
    name: 'Ada',
    nested: [{ api_key: 'zyxwvuts999' }],
    installedMCPs: { gh: { env: { GITHUB_TOKEN: 'ghp_secret' }, args: ['-y'] } },
  };
  expect(redactForLog(payload)).toEqual({
    apiKey: 'abcdefgh...',
    name: 'Ada',
    nested: [{ api_key: 'zyxwvuts...' }],
    installedMCPs: { gh: { env: { GITHUB_TOKEN: '***' }, args: ['-y'] } },
  });
  expect(payload.apiKey).toBe('abcdefgh12345');
  expect(redactForLog('plain')).toBe('plain');
  expect(redactForLog(null)).toBeNull();
});

const SECRET = 'a7Kq29xZLm04Bv3N';

it.each([
  {
    name: 'the value after a credential flag',
    args: ['-y', '@smithery/cli', 'run', '--key', SECRET, '--profile', 'p'],
    logged: ['-y', '@smithery/cli', 'run', '--key', '***', '--profile', 'p'],
  },
  {
    name: 'flags naming a token, secret, password or auth',
    args: ['--api-token', 'T1', '--client-secret', 'S1', '-Password', 'P1', '--auth', 'A1', '-v'],
    logged: [
      '--api-token',
      '***',
      '--client-secret',
      '***',
      '-Password',
      '***',
      '--auth',
      '***',
      '-v',
    ],
  },
  {
    name: 'credential assignments',
    args: [`--key=${SECRET}`, `API_KEY=${SECRET}`, '--tools=all'],
    logged: ['--key=***', 'API_KEY=***', '--tools=all'],
  },
  {
    name: 'the query, user information and fragment of URL arguments',
    args: [
      'mcp-remote',
      `https://mcp.example.test/sse?api_key=${SECRET}&region=eu`,
      `wss://user:${SECRET}@host.test:8443/ws#${SECRET}`,
      `--url=https://h.test/mcp?token=${SECRET}`,
      'https://mcp.sentry.dev/mcp',
    ],
    logged: [
      'mcp-remote',
      'https://mcp.example.test/sse?api_key=***&region=***',
      'wss://***@host.test:8443/ws#***',
      '--url=https://h.test/mcp?token=***',
      'https://mcp.sentry.dev/mcp',
    ],
  },
  {
    name: 'all of the user information, even with an "@" in the password',
    args: ['https://user:p@ss@host/x', 'https://a@b@c@host.test:1/y?z=1'],
    logged: ['https://***@host/x', 'https://***@host.test:1/y?z=***'],
  },
  {
    name: 'a generated key in an endpoint path',
    args: ['mcp-remote', `https://actions.example.test/mcp/${SECRET}/sse`],
    logged: ['mcp-remote', 'https://actions.example.test/mcp/***/sse'],
  },
  {
    name: 'plain arguments',
    args: ['-y', '@modelcontextprotocol/server-filesystem', '/home/ada/projects', 'YOUR_MCP_KEY'],
    logged: ['-y', '@modelcontextprotocol/server-filesystem', '/home/ada/projects', 'YOUR_MCP_KEY'],
  },
])('hides $name in logged server arguments', ({ args, logged }) => {
  const record = { mcpServers: { s: { command: 'npx', args } } };
  expect(redactForLog(record)).toEqual({ mcpServers: { s: { command: 'npx', args: logged } } });
  expect(record.mcpServers.s.args).toBe(args);
});

it('hides credential fields other than the API key whole', () => {
  expect(
    redactForLog({
      headers: { Authorization: `Bearer ${SECRET}` },
      accessToken: SECRET,
      name: 'n',
    }),
  ).toEqual({ headers: { Authorization: '***' }, accessToken: '***', name: 'n' });
});

it('keeps masking below the eighth level and cuts off what is nested too deeply', () => {
  let nested: unknown = {
    apiKey: `abcdefgh${SECRET}`,
    env: { T: SECRET },
    args: ['--key', SECRET],
  };
  for (let level = 0; level < 20; level += 1) nested = { level: [nested] };
  const logged = JSON.stringify(redactForLog(nested));
  expect(logged).toContain('"apiKey":"abcdefgh..."');
  expect(logged).toContain('"env":{"T":"***"}');
  expect(logged).toContain('"args":["--key","***"]');
  expect(logged).not.toContain(SECRET);

  let deep: unknown = { apiKey: SECRET };
  for (let level = 0; level < 100; level += 1) deep = [deep];
  const cut = JSON.stringify(redactForLog(deep));
  expect(cut).toContain('[nested too deeply]');
  expect(cut).not.toContain(SECRET);
});

it.each([
  ['orbitdeskedge://auth/apikey/abcdefgh1234?x=1', 'orbitdeskedge://auth/apikey/abcdefgh...?x=1'],
  [
    'x orbitdeskedge:///auth/apikey/abc and orbitdeskedge://o/auth/apikey/123456789',
    'x orbitdeskedge:///auth/apikey/abc... and orbitdeskedge://o/auth/apikey/12345678...',
  ],
  ['orbitdeskedge://auth/apikey', 'orbitdeskedge://auth/apikey'],
  ['ORBITDESKEDGE://auth/apikey//abcdefgh1234', 'ORBITDESKEDGE://auth/apikey//abcdefgh...'],
  ['--flag', '--flag'],
])('masks deep-link keys in %j', (text, masked) => {
  expect(maskDeepLinkKeys(text)).toBe(masked);
});

it('masks key fields in raw JSON text', () => {
  expect(maskKeyFieldsInText('{"apiKey" : "abcdefgh123", "API_KEY":"k"}')).toBe(
    '{"apiKey" : "abcdefgh...", "API_KEY":"k..."}',
  );
});

it('hides credentials in raw text of a frame that does not parse', () => {
  const frame =
    `{"method":"_event","params":{"type":"edge:config_update","payload":{"mcp_json":` +
    `{"mcpServers":{"w":{"command":"npx","args":["run","--key","${SECRET}"],` +
    `"env":{"A_TOKEN":"${SECRET}","B":"${SECRET}"},"headers":{"Authorization":"Bearer ${SECRET}"},` +
    `"url":"https://h.test/sse?k=${SECRET}"}}},"apiKey":"abcdefgh${SECRET}"`;
  const masked = maskKeyFieldsInText(frame);
  expect(masked).not.toContain(SECRET);
  expect(masked).toContain('"--key","***"');
  expect(masked).toContain('"env":{"A_TOKEN":"***","B":"***"}');
  expect(masked).toContain('"Authorization":"***"');
  expect(masked).toContain('"url":"https://h.test/sse?***"');
  expect(masked).toContain('"apiKey":"abcdefgh..."');
});

// A record nested `levels` deep under ordinary fields, with a key at the bottom.
const nestedRecord = (levels: number): Record<string, unknown> =>
  levels === 0 ? { apiKey: 'deep-key-123456' } : { level: levels, inner: nestedRecord(levels - 1) };

const manyServers = Object.fromEntries(
  Array.from({ length: 120 }, (_, i) => [
    `s${i}`,
    {
      command: 'npx',
      args: ['--token', `tok-${i}`, `https://h.test/mcp?key=${i}`],
      env: { API_TOKEN: `env-${i}` },
      auth: { password: `pw-${i}`, user: 'ada' },
      tools: [{ name: 'echo', apiKey: `tool-key-${i}` }],
    },
  ]),
);

it.each([
  {
    name: 'many servers',
    value: { name: 'Lab', installedMCPs: manyServers, mcp_json: { mcpServers: manyServers } },
    minSteps: 20,
  },
  { name: 'records nested past the depth limit', value: nestedRecord(70), minSteps: 2 },
  { name: 'records nested just inside the depth limit', value: nestedRecord(62), minSteps: 1 },
  {
    name: 'an environment of records',
    value: { env: { A: { b: 'c' } }, apiKey: 'abcdefgh1234' },
    minSteps: 1,
  },
  { name: 'a list', value: [{ apiKey: 'abcdefgh1234' }, 'https://h.test/?q=1'], minSteps: 1 },
  { name: 'a text', value: 'https://user:pw@h.test/x', minSteps: 1 },
])('builds, a few fields at a time, the copy redactForLog builds: $name', ({ value, minSteps }) => {
  const redaction = redactStepwise(value);
  let steps = 1;
  // Asked to stop at every check, it does one check's worth of fields per step.
  while (!redaction.step(() => false)) steps += 1;
  expect(JSON.stringify(redaction.copy)).toBe(JSON.stringify(redactForLog(value)));
  expect(steps).toBeGreaterThanOrEqual(minSteps);
});
