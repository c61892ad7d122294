import { describe, expect, it } from 'vitest';
import type { McpInstance } from '../stores/edgeConfigStore';
import { serverCatalog } from './catalog/serverCatalog';
import type { CatalogEntry } from './catalog/catalogTypes';
import {
  availableCatalogEntries,
  browserCategories,
  browserEntries,
  installBlock,
  suggestedServerId,
} from './serverRegistry';

const instance = (serverId: string, registryId?: string): McpInstance => ({
  id: serverId,
  serverId,
  registryId,
  command: 'npx',
  args: [],
  env: {},
  installing: false,
});

const ids = (entries: readonly CatalogEntry[]) => entries.map((e) => e.registryId);

describe('availableCatalogEntries', () => {
  it.each([
    ['nothing installed', [], 29, []],
    ['gmail under its own id', [instance('gmail')], 28, ['gmail']],
    ['gmail under another id', [instance('gmail-work', 'gmail-work')], 29, []],
    ['gmail under another id naming its entry', [instance('gmail-work', 'gmail')], 28, ['gmail']],
    ['an id equal to another entry', [instance('slack', '')], 28, ['slack']],
  ])('%s', (_case, instances, count, gone) => {
    const available = ids(availableCatalogEntries(instances));
    expect(available).toHaveLength(count);
    expect(available).not.toContain('orbitdesk');
    for (const id of gone) expect(available).not.toContain(id);
  });

  it('offers nothing, and only the category "All", when every entry is installed under its id', () => {
    const everything = serverCatalog.map((e) => instance(e.registryId, e.registryId));
    const available = availableCatalogEntries(everything);
    expect(available).toEqual([]);
    expect(browserCategories(available)).toEqual(['All']);
  });
});

describe('catalog browser filter', () => {
  const offered = availableCatalogEntries([]);

  it.each([
    ['All', 'drive', ['google-drive']],
    ['All', 'DRIVE', ['google-drive']],
    ['All', 'aggregate', ['mongodb']],
    ['All', '', ids(offered)],
    ['Cloud Storage', '', ['google-drive']],
    ['Communication', 'mail', ['gmail', 'google-mail']],
    ['Communication', 'drive', []],
    ['Finance', 'pay', ['paypal', 'square']],
    ['Web Automation', 'browser', ['puppeteer', 'brave-applescript']],
  ])('category %s with search %j', (category, search, expected) => {
    expect(ids(browserEntries(offered, category, search))).toEqual(expected);
  });

  it('never lists the built-in server, and counts an unknown entry as "Other"', () => {
    const unknown = { ...serverCatalog[1], registryId: 'private-thing', category: ['Secret'] };
    expect(ids(browserEntries([serverCatalog[0], unknown], 'All', ''))).toEqual(['private-thing']);
    expect(browserCategories([serverCatalog[2], unknown])).toEqual(['All', 'Database', 'Other']);
  });
});

describe('installBlock', () => {
  it.each([
    [{}, 'linux', null],
    [{ unavailableReason: 'Coming soon' }, 'linux', 'Coming soon'],
    [{ unavailableReason: 'Coming soon', platforms: ['linux'] }, 'linux', 'Coming soon'],
    [{ platforms: ['macos'] }, 'linux', 'Runs only on macOS'],
    [{ platforms: ['macos'] }, 'macos', null],
    [{ platforms: ['macos', 'windows'] }, 'linux', 'Runs only on macOS, Windows'],
    [{ platforms: ['macos'] }, null, 'Runs only on macOS'],
    [{ platforms: ['beos'] }, 'linux', 'Runs only on beos'],
  ])('%j on %s: %s', (entry, platform, reason) => {
    expect(installBlock(entry, platform)).toBe(reason);
  });
});

describe('suggestedServerId', () => {
  it.each([
    ['My Notes_v2', 'my-notes-v2'],
    ['  weather  ', 'weather'],
    ['--', 'custom-server'],
    ['', 'custom-server'],
    ['Ünïcode!', 'n-code'],
  ])('%j suggests %j', (search, id) => {
    expect(suggestedServerId(search)).toBe(id);
  });
});
