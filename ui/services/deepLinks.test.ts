import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { captureConsole } from './testing/consoleCapture';
import { installFakeShell, removeFakeShell } from './testing/fakeShell';
import { loadFreshPage, type FreshPage } from './testing/freshModules';

let page: FreshPage;
let output: ReturnType<typeof captureConsole>;

beforeEach(async () => {
  output = captureConsole();
  page = await loadFreshPage('ws://127.0.0.1:9');
});

afterEach(() => {
  removeFakeShell();
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
});

const BIN = '/usr/bin/orbitdesk-edge';

// Each key is eight characters and a tail that must never reach the console.
it.each([
  {
    name: 'host form',
    args: [BIN, 'orbitdeskedge://auth/apikey/KEY1abcdTAIL1'],
    key: 'KEY1abcdTAIL1',
  },
  {
    name: 'path form with empty host',
    args: [BIN, 'orbitdeskedge:///auth/apikey/KEY2abcdTAIL2'],
    key: 'KEY2abcdTAIL2',
  },
  {
    name: 'path form under another host',
    args: ['orbitdeskedge://other/auth/apikey/KEY3abcdTAIL3'],
    key: 'KEY3abcdTAIL3',
  },
  {
    name: 'query and fragment left out',
    args: ['orbitdeskedge://auth/apikey/KEY4abcdTAIL4?x=1#frag'],
    key: 'KEY4abcdTAIL4',
  },
  {
    name: 'escaped slash decoded',
    args: ['orbitdeskedge://auth/apikey/ab%2Fcd%20efTAIL5'],
    key: 'ab/cd efTAIL5',
  },
  {
    name: 'upper-case scheme',
    args: ['ORBITDESKEDGE://auth/apikey/KEY6abcdTAIL6'],
    key: 'KEY6abcdTAIL6',
  },
  {
    name: 'mixed-case scheme, path form',
    args: ['OrbitDeskEdge:///auth/apikey/KEY7abcdTAIL7'],
    key: 'KEY7abcdTAIL7',
  },
  {
    name: 'an empty segment before the key',
    args: ['orbitdeskedge://auth/apikey//KEY8abcdTAIL8'],
    key: 'KEY8abcdTAIL8',
  },
  {
    name: 'empty segments in the path form',
    args: ['orbitdeskedge:////auth//apikey///KEY9abcdTAIL9'],
    key: 'KEY9abcdTAIL9',
  },
  {
    name: 'a raw blank in the key',
    args: ['orbitdeskedge://auth/apikey/KEYAabcd TAILA'],
    key: 'KEYAabcd TAILA',
    hidden: ['%20TAILA'],
  },
  {
    name: 'the last of two links wins',
    args: [
      'orbitdeskedge://auth/apikey/FIRSTkeyTAILB',
      'orbitdeskedge://auth/apikey/SECONDkeTAILC',
    ],
    key: 'SECONDkeTAILC',
    hidden: ['TAILB'],
  },
  {
    name: 'a good link after a malformed one',
    args: [
      'orbitdeskedge://auth/apikey/%E0%A4%ATAILD',
      'orbitdeskedge://auth/apikey/GOODkey9TAILE',
    ],
    key: 'GOODkey9TAILE',
    hidden: ['TAILD'],
    errors: 1,
  },
  { name: 'empty key', args: ['orbitdeskedge://auth/apikey'], key: null },
  { name: 'empty key with a trailing slash', args: ['orbitdeskedge://auth/apikey/'], key: null },
  { name: 'another route', args: ['orbitdeskedge://auth/token/KEYBabcdef'], key: null },
  {
    name: 'the scheme not at the start',
    args: ['--open=orbitdeskedge://auth/apikey/KEYCabcdTAILF'],
    key: null,
    hidden: ['TAILF'],
  },
  { name: 'another scheme', args: ['https://auth/apikey/KEYDabcdef'], key: null },
  {
    name: 'malformed percent-encoding',
    args: ['orbitdeskedge://auth/apikey/%E0%A4%ATAILG'],
    key: null,
    hidden: ['TAILG'],
    errors: 1,
  },
  {
    name: 'an unparsable link',
    args: ['orbitdeskedge://auth:99999/apikey/KEYEabcd TAILH'],
    key: null,
    hidden: ['TAILH'],
    errors: 1,
  },
  {
    name: 'an unparsable link with an empty segment',
    args: ['ORBITDESKEDGE://auth:99999/apikey//KEYFabcdTAILI'],
    key: null,
    hidden: ['TAILI'],
    errors: 1,
  },
  { name: 'no arguments', args: [], key: null },
])('$name', async ({ args, key, hidden = [], errors = 0 }) => {
  installFakeShell({ get_cli_args: () => args });
  await page.processDeepLinks();

  const auth = page.useAuthStore.getState();
  expect(auth.deeplinkApiKey).toBe(key);
  expect(auth.shouldAutoLogin).toBe(key !== null);
  const errorLines = output.texts('error');
  expect(errorLines).toEqual(
    Array(errors).fill('[ERROR] [deep-link] Invalid deep link URL format:'),
  );
  if (key === null)
    expect(output.texts('info').filter((t) => t.includes('Deep link API key detected'))).toEqual(
      [],
    );
  const printed = output.fullOutput();
  for (const secret of [...(key ? [key.slice(8)] : []), ...hidden])
    expect(printed).not.toContain(secret);
});

it('logs the arguments with each key cut to eight characters', async () => {
  installFakeShell({
    get_cli_args: () => [
      BIN,
      'orbitdeskedge://auth/apikey/abcdefghSECRETPART',
      '--open=orbitdeskedge:///auth/apikey/zyxwvutsHIDDEN',
    ],
  });
  await page.processDeepLinks();
  const args = output.lines.find((line) => line.text === '[INFO] [deep-link] Args:')!.args[1];
  expect(args).toEqual([
    BIN,
    'orbitdeskedge://auth/apikey/abcdefgh...',
    '--open=orbitdeskedge:///auth/apikey/zyxwvuts...',
  ]);
  expect(output.texts('info')).toContain(
    '[INFO] [deep-link] Deep link API key detected: abcdefgh...',
  );
  expect(output.fullOutput()).not.toMatch(/SECRETPART|HIDDEN/);
});

it.each([
  [
    'the shell answering something other than a list',
    () => installFakeShell({ get_cli_args: () => 'orbitdeskedge://auth/apikey/K' }),
    1,
  ],
  [
    'a failing command',
    () =>
      installFakeShell({
        get_cli_args: () => {
          throw 'refused';
        },
      }),
    0,
  ],
  ['no shell', () => {}, 0],
])('starts without a key after %s', async (_name, setUp, deepLinkErrors) => {
  setUp();
  await expect(page.processDeepLinks()).resolves.toBeUndefined();
  expect(page.useAuthStore.getState()).toMatchObject({
    deeplinkApiKey: null,
    shouldAutoLogin: false,
  });
  expect(
    output.texts('error').filter((t) => t === '[ERROR] [deep-link] Error processing deep links:'),
  ).toHaveLength(deepLinkErrors);
});
