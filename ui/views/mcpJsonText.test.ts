import { describe, expect, it } from 'vitest';
import {
  INVALID_SERVERS,
  INVALID_SYNTAX,
  NOT_AN_OBJECT,
  parseServerMap,
  serverMapText,
} from './mcpJsonText';

describe('parseServerMap', () => {
  it.each([
    ['{}', null, undefined],
    ['{"a": {"command": "x"}}', null, undefined],
    ['[]', NOT_AN_OBJECT, undefined],
    ['"x"', NOT_AN_OBJECT, undefined],
    ['42', NOT_AN_OBJECT, undefined],
    ['null', NOT_AN_OBJECT, undefined],
    ['true', NOT_AN_OBJECT, undefined],
    ['{', INVALID_SYNTAX, 'Line 1, column 2'],
    ['', INVALID_SYNTAX, 'Line 1, column 1'],
    ['{\n  "a": {\n    "command": "x",\n  }\n}', INVALID_SYNTAX, 'Line 4, column 3'],
    ['{\n  "a": 1 // note\n}', INVALID_SYNTAX, 'Line 2, column 10'],
    ['{\n  "a": tru\n}', INVALID_SYNTAX, 'Line 2, column 8'],
  ])('%j', (text, message, position) => {
    const parsed = parseServerMap(text);
    if (message === null) {
      expect(parsed).toEqual({ kind: 'object', servers: JSON.parse(text) });
    } else {
      expect(parsed).toEqual({ kind: 'error', message, position });
    }
  });
});

describe('server entries', () => {
  const everything = { command: 'npx', args: ['-y', 'pkg'], env: { A: '1' } };
  it.each([
    { text: { mcpServers: { everything } }, servers: { everything } },
    { text: { mcpServers: {} }, servers: {} },
    { text: { everything }, servers: { everything } },
    {
      text: { hosted: { url: 'https://h.test/mcp' } },
      servers: { hosted: { url: 'https://h.test/mcp' } },
    },
    { text: { mcpServers: [] }, message: NOT_AN_OBJECT },
    { text: { s: 'npx' }, problems: ['"s": must be an object'] },
    { text: { s: {} }, problems: ['"s": needs a "command" (or a "url" for a hosted server)'] },
    { text: { s: { command: 7 } }, problems: ['"s": "command" must be a non-empty string'] },
    { text: { s: { command: '' } }, problems: ['"s": "command" must be a non-empty string'] },
    { text: { s: { url: null } }, problems: ['"s": "url" must be a non-empty string'] },
    {
      text: { s: { command: 'x', args: '-y pkg' } },
      problems: ['"s": "args" must be a list of strings'],
    },
    {
      text: { s: { command: 'x', args: ['-y', 2] } },
      problems: ['"s": "args" must be a list of strings'],
    },
    {
      text: { s: { command: 'x', env: ['A=1'] } },
      problems: ['"s": "env" must be an object of strings'],
    },
    {
      text: { s: { command: 'x', env: { PORT: 80 } } },
      problems: ['"s": "env" must be an object of strings'],
    },
    {
      text: { mcpServers: { ok: everything, a: [], b: { command: 'x', args: [null] } } },
      problems: ['"a": must be an object', '"b": "args" must be a list of strings'],
    },
  ])('$text', ({ text, servers, message, problems }) => {
    const parsed = parseServerMap(JSON.stringify(text));
    if (servers) expect(parsed).toEqual({ kind: 'object', servers });
    else if (message) expect(parsed).toEqual({ kind: 'error', message });
    else expect(parsed).toEqual({ kind: 'error', message: INVALID_SERVERS, problems });
  });
});

describe('serverMapText', () => {
  it.each([
    [
      { mcp_json: { mcpServers: { a: { command: 'x' } } } },
      '{\n  "a": {\n    "command": "x"\n  }\n}',
    ],
    [{ mcp_json: {} }, '{}'],
    [{}, '{}'],
  ])('%j', (config, text) => {
    expect(serverMapText(config)).toBe(text);
  });
});
