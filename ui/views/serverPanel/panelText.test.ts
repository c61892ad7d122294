import { describe, expect, it } from 'vitest';
import { launchLine, uptimeText } from './panelText';

describe('launchLine', () => {
  it('masks variable values, credential arguments and URL secrets, and quotes words with spaces', () => {
    const line = launchLine({
      serverId: 'gh',
      command: 'npx',
      args: [
        '-y',
        'server',
        '--api-key',
        'sk-live-123456',
        'https://u:p@example.test/x?token=abc',
        'two words',
      ],
      env: { GITHUB_TOKEN: 'ghp_secretvalue', REGION: 'eu' },
    });
    expect(line).toBe(
      'GITHUB_TOKEN=*** REGION=*** npx -y server --api-key *** https://***@example.test/x?token=*** "two words"',
    );
    for (const secret of ['sk-live-123456', 'ghp_secretvalue', 'abc', 'u:p'])
      expect(line).not.toContain(secret);
  });

  it('names the built-in server as part of the agent', () => {
    expect(launchLine({ serverId: 'orbitdesk', command: 'builtin', args: [], env: {} })).toBe(
      'Built into the agent',
    );
  });
});

describe('uptimeText', () => {
  it.each([
    [0, '0 s'],
    [59_999, '59 s'],
    [60_000, '1 min'],
    [3_600_000 + 12 * 60_000, '1 h 12 min'],
    [2 * 86_400_000 + 4 * 3_600_000, '2 d 4 h'],
    [-5, '0 s'],
  ])('%i ms reads %s', (ms, text) => {
    expect(uptimeText(ms)).toBe(text);
  });
});
