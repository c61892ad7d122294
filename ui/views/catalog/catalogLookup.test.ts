import { describe, expect, it } from 'vitest';
import { findCatalogEntry, matchCatalogEntry } from './catalogLookup';

describe('matchCatalogEntry', () => {
  it.each([
    ['builtin', [], 'orbitdesk'],
    ['builtin', undefined, 'orbitdesk'],
    ['npx', ['-y', '@orbitdesk/puppeteer-mcp-server'], 'puppeteer'],
    ['npx', ['-y', 'github:@orbitdesk/puppeteer-mcp-server'], 'puppeteer'],
    ['npx', ['github:-y', 'github:@orbitdesk/puppeteer-mcp-server'], 'puppeteer'],
    ['npx', ['-y', 'mcp-mongo-server'], 'mongodb'],
    ['npx', ['-y', '@gongrzhe/server-gmail-autoauth-mcp'], 'google-mail'],
    ['python', ['-m', 'whatsapp_mcp'], 'whatsapp'],
    ['npx', ['-y', 'mcp-mongo-server', '--readonly'], null],
    ['npx', ['mcp-mongo-server'], null],
    ['npx', ['mcp-mongo-server', '-y'], null],
    ['node', ['-y', 'mcp-mongo-server'], null],
    ['NPX', ['-y', 'mcp-mongo-server'], null],
    ['npx', ['-y', 'Mcp-Mongo-Server'], null],
    ['npx', ['-y', 'github :mcp-mongo-server'], null],
    ['builtin', ['extra'], null],
    ['', [], null],
  ])('%s %j -> %s', (command, args, expected) => {
    expect(matchCatalogEntry(command, args)?.registryId ?? null).toBe(expected);
  });
});

describe('findCatalogEntry', () => {
  it.each([
    ['gmail', 'gmail'],
    ['google-drive', 'google-drive'],
    ['GMAIL', null],
    ['', null],
    [undefined, null],
    ['unknown-x', null],
  ])('%j -> %s', (registryId, expected) => {
    expect(findCatalogEntry(registryId)?.registryId ?? null).toBe(expected);
  });
});
