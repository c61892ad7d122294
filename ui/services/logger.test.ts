import { afterEach, describe, expect, it, vi } from 'vitest';
import { createLogger, LARGE_VALUE_PARTS, masked, setLogThreshold } from './logger';
import { captureConsole } from './testing/consoleCapture';

afterEach(() => {
  setLogThreshold('debug');
  vi.restoreAllMocks();
});

it('prefixes level and category and hands extra values over unchanged', () => {
  const output = captureConsole();
  const failure = new Error('boom');
  const log = createLogger('auth-store');

  log.debug('d');
  log.info('User logged out');
  log.warn('w', { a: 1 });
  log.error('Login failed:', failure);

  expect(output.lines.map(({ method, args }) => [method, ...args])).toEqual([
    ['debug', '[DEBUG] [auth-store] d'],
    ['info', '[INFO] [auth-store] User logged out'],
    ['warn', '[WARN] [auth-store] w', { a: 1 }],
    ['error', '[ERROR] [auth-store] Login failed:', failure],
  ]);
  expect(output.lines[3].args[1]).toBe(failure);
});

it('applies a change of the global threshold at once to loggers made before it', () => {
  const output = captureConsole();
  const log = createLogger('early');
  setLogThreshold('warn');
  log.debug('hidden');
  log.info('hidden');
  log.warn('shown');
  log.error('shown too');
  expect(output.texts()).toEqual(['[WARN] [early] shown', '[ERROR] [early] shown too']);
});

describe('masked values', () => {
  const largeRecord = () => ({
    installedMCPs: Object.fromEntries(
      Array.from({ length: LARGE_VALUE_PARTS }, (_, i) => [
        `s${i}`,
        { env: { TOKEN: `token-${i}-secret` } },
      ]),
    ),
  });

  it('writes a small masked value at once, masked', () => {
    const output = captureConsole();
    createLogger('store').info(
      'saved:',
      masked({ apiKey: 'abcdefghijkl', env: { T: 'x-secret' } }),
    );
    expect(output.lines.map(({ method, args }) => [method, ...args])).toEqual([
      ['info', '[INFO] [store] saved:', { apiKey: 'abcdefgh...', env: { T: '***' } }],
    ]);
  });

  it('writes lines holding a large masked value after the task, masked once, and keeps the order', async () => {
    const output = captureConsole();
    const log = createLogger('store');
    const record = largeRecord();
    log.info('pushed', masked(record));
    log.info('updated', masked(record));
    log.warn('after them');
    expect(output.lines).toEqual([]);

    await vi.waitFor(() => expect(output.lines).toHaveLength(3));
    expect(output.texts()).toEqual([
      '[INFO] [store] pushed',
      '[INFO] [store] updated',
      '[WARN] [store] after them',
    ]);
    expect(output.lines[1].args[1]).toBe(output.lines[0].args[1]);
    expect(output.fullOutput()).toContain("TOKEN: '***'");
    expect(output.fullOutput()).not.toContain('secret');

    // Once they are written, a line without a large value is written at once again.
    log.info('later');
    expect(output.texts().at(-1)).toBe('[INFO] [store] later');
  });
});
