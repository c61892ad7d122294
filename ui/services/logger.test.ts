import { afterEach, expect, it, vi } from 'vitest';
import { createLogger, setLogThreshold } from './logger';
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
