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

it.each([
  { name: 'host form', args: [BIN, 'orbitdeskedge://auth/apikey/KEY1abcdef'], key: 'KEY1abcdef' },
  {
    name: 'path form with empty host',
    args: [BIN, 'orbitdeskedge:///auth/apikey/KEY2abcdef'],
    key: 'KEY2abcdef',
  },
  {
    name: 'path form under another host',
    args: ['orbitdeskedge://other/auth/apikey/KEY3abcdef'],
    key: 'KEY3abcdef',
  },
  {
    name: 'query and fragment left out',
    args: ['orbitdeskedge://auth/apikey/KEY4abcdef?x=1#frag'],
    key: 'KEY4abcdef',
  },
  {
    name: 'escaped slash decoded',
    args: ['orbitdeskedge://auth/apikey/ab%2Fcd%20ef'],
    key: 'ab/cd ef',
  },
  {
    name: 'the last of two links wins',
    args: ['orbitdeskedge://auth/apikey/FIRSTkey1', 'orbitdeskedge://auth/apikey/SECONDkey2'],
    key: 'SECONDkey2',
  },
  {
    name: 'a good link after a malformed one',
    args: ['orbitdeskedge://auth/apikey/%E0%A4%A', 'orbitdeskedge://auth/apikey/GOODkey99'],
    key: 'GOODkey99',
    errors: 1,
  },
  { name: 'empty key', args: ['orbitdeskedge://auth/apikey'], key: null },
  { name: 'empty key with a trailing slash', args: ['orbitdeskedge://auth/apikey/'], key: null },
  { name: 'another route', args: ['orbitdeskedge://auth/token/KEY5abcdef'], key: null },
  {
    name: 'the scheme not at the start',
    args: ['--open=orbitdeskedge://auth/apikey/KEY6abcdef'],
    key: null,
  },
  { name: 'another scheme', args: ['https://auth/apikey/KEY7abcdef'], key: null },
  {
    name: 'malformed percent-encoding',
    args: ['orbitdeskedge://auth/apikey/%E0%A4%A'],
    key: null,
    errors: 1,
  },
  {
    name: 'an unparsable link',
    args: ['orbitdeskedge://auth:99999/apikey/KEY8abcdef'],
    key: null,
    errors: 1,
  },
  { name: 'no arguments', args: [], key: null },
])('$name', async ({ args, key, errors = 0 }) => {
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
