import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { captureConsole } from './testing/consoleCapture';
import { installFakeShell, removeFakeShell } from './testing/fakeShell';

// A fresh module each time: the host cache lives for the page.
async function freshGetApiHost() {
  vi.resetModules();
  return import('./apiConfig');
}

beforeEach(() => {
  captureConsole();
});

afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

it.each([
  ['unset', null],
  ['an empty string', ''],
])(
  'with ORBITDESK_HOST %s, asks the shell every time and answers the default host',
  async (_name, value) => {
    const { invoke } = installFakeShell({ get_env_var: () => value });
    const { getApiHost, DEFAULT_API_HOST } = await freshGetApiHost();

    await expect(getApiHost()).resolves.toBe(DEFAULT_API_HOST);
    await expect(getApiHost()).resolves.toBe(DEFAULT_API_HOST);
    expect(invoke).toHaveBeenCalledTimes(2);
  },
);

it('keeps a host once found, without asking again', async () => {
  let host = '';
  const { invoke } = installFakeShell({ get_env_var: () => host });
  const { getApiHost, DEFAULT_API_HOST } = await freshGetApiHost();

  await expect(getApiHost()).resolves.toBe(DEFAULT_API_HOST);
  host = 'api.staging.test';
  await expect(getApiHost()).resolves.toBe('api.staging.test');
  host = 'api.other.test';
  await expect(getApiHost()).resolves.toBe('api.staging.test');
  expect(invoke).toHaveBeenCalledTimes(2);
});

it('answers the default host in a plain browser', async () => {
  const { getApiHost, DEFAULT_API_HOST } = await freshGetApiHost();
  await expect(getApiHost()).resolves.toBe(DEFAULT_API_HOST);
  expect(DEFAULT_API_HOST).toMatch(/^[a-z0-9.-]+$/);
});
