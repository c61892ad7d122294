import { describe, expect, it } from 'vitest';
import { INVALID_SYNTAX, NOT_AN_OBJECT, parseServerMap, serverMapText } from './mcpJsonText';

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
