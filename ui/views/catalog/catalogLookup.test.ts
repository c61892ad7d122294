import { describe, expect, it } from 'vitest';
import { findCatalogEntry, makeCustomCatalogEntry, matchCatalogEntry } from './catalogLookup';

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

describe('makeCustomCatalogEntry', () => {
  it('describes an unknown server by what it runs', () => {
    expect(
      makeCustomCatalogEntry({
        serverId: 'my-tool',
        command: 'node',
        args: ['/opt/tool/index.js', '--verbose'],
        env: { A: '1' },
      }),
    ).toEqual({
      registryId: 'unknown-my-tool',
      name: 'Custom MCP (node)',
      description: 'node /opt/tool/index.js --verbose',
      command: 'node',
      args: ['/opt/tool/index.js', '--verbose'],
      icon: '/logos/default.svg',
      env: { A: '1' },
      category: ['Custom'],
      aliases: ['my-tool'],
      repository: { url: '', source: 'custom', id: 'my-tool' },
      version_detail: { version: 'unknown', release_date: 'unknown', is_latest: true },
    });
  });

  it('ends the description in a space when there are no arguments', () => {
    const entry = makeCustomCatalogEntry({
      serverId: 's',
      command: 'deno',
      args: undefined as unknown as string[],
      env: undefined as unknown as Record<string, string>,
    });
    expect(entry.description).toBe('deno ');
    expect(entry.args).toEqual([]);
    expect(entry.env).toEqual({});
  });
});
