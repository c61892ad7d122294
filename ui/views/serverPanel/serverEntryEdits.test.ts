import { describe, expect, it } from 'vitest';
import { entryEdit, isStoppedEntry, switchTools } from './serverEntryEdits';

describe('switchTools', () => {
  it.each<[string, string[], string[], boolean, string[]]>([
    ['turns one off', [], ['echo'], false, ['echo']],
    ['turns one on', ['echo', 'add'], ['echo'], true, ['add']],
    [
      'keeps a name no longer listed when others change',
      ['gone'],
      ['echo'],
      false,
      ['gone', 'echo'],
    ],
    ['keeps it too when all shown go on', ['gone', 'echo', 'add'], ['echo', 'add'], true, ['gone']],
    [
      'lists a name once when it was off already',
      ['echo'],
      ['echo', 'add'],
      false,
      ['echo', 'add'],
    ],
    ['turns nothing on when nothing is shown', ['echo'], [], true, ['echo']],
  ])('%s', (_name, disabled, names, on, expected) => {
    expect(switchTools(disabled, names, on)).toEqual(expected);
  });
});

describe('entryEdit', () => {
  it('changes one field of one entry and keeps everything else in its order', () => {
    const config = {
      installedMCPs: {
        a: { serverId: 'a', status: 'RUNNING' },
        b: { serverId: 'b', env: { K: 'v' }, disabledTools: ['x'] },
        c: { serverId: 'c' },
      },
    };
    const edit = entryEdit(config, 'b', { enabled: false });
    expect(Object.keys(edit.installedMCPs)).toEqual(['a', 'b', 'c']);
    expect(edit.installedMCPs.b).toEqual({
      serverId: 'b',
      env: { K: 'v' },
      disabledTools: ['x'],
      enabled: false,
    });
    expect(edit.installedMCPs.a).toBe(config.installedMCPs.a);
    expect(config.installedMCPs.b).not.toHaveProperty('enabled');
  });

  it('makes the built-in entry when the record has none', () => {
    expect(entryEdit({}, 'orbitdesk', { disabledTools: ['execute_shell'] }).installedMCPs).toEqual({
      orbitdesk: {
        serverId: 'orbitdesk',
        id: 'orbitdesk-builtin',
        command: 'builtin',
        disabledTools: ['execute_shell'],
      },
    });
  });
});

describe('isStoppedEntry', () => {
  it.each([
    [{ enabled: false }, true],
    [{ enabled: true }, false],
    [{}, false],
    [undefined, false],
  ])('%j is stopped: %s', (entry, stopped) => {
    expect(isStoppedEntry(entry)).toBe(stopped);
  });
});
