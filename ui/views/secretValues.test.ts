import { describe, expect, it } from 'vitest';
import secretWords from '../../config/secret_words.json';
import { isSecretName, isSecretReference } from './secretValues';

describe('secret values', () => {
  it('take every word of the shared list, in any case, for a secret name', () => {
    for (const word of secretWords as string[]) {
      expect(isSecretName(`MY_${word}`)).toBe(true);
      expect(isSecretName(`my_${word.toLowerCase()}_x`)).toBe(true);
    }
    expect(isSecretName('REGION')).toBe(false);
    expect(isSecretName('')).toBe(false);
  });

  it.each([
    ['${keyring:github/GITHUB_TOKEN}', true],
    ['${keyring:@scope/server/API_KEY}', true],
    ['${keyring:github/}', false],
    ['${keyring:/NAME}', false],
    ['keyring:github/GITHUB_TOKEN', false],
    ['prefix ${keyring:github/GITHUB_TOKEN}', false],
    ['ghp_0123456789abcdef', false],
  ])('%s is a reference: %s', (value, expected) => {
    expect(isSecretReference(value)).toBe(expected);
  });
});
