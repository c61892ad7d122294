import { expect, it } from 'vitest';
import { maskDeepLinkKeys, maskKeyFieldsInText, redactForLog } from './secrets';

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
