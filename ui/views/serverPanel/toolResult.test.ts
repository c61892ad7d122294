import { describe, expect, it } from 'vitest';
import { mediaDataUrl, resultView } from './toolResult';

const PNG = 'iVBORw0KGgo=';

describe('resultView', () => {
  it.each([
    ['text', { type: 'text', text: 'five' }, { kind: 'text', text: 'five' }],
    [
      'an image',
      { type: 'image', data: PNG, mimeType: 'image/png' },
      { kind: 'image', src: `data:image/png;base64,${PNG}`, mimeType: 'image/png' },
    ],
    [
      'audio',
      { type: 'audio', data: 'UklGRg==', mimeType: 'audio/wav' },
      { kind: 'audio', src: 'data:audio/wav;base64,UklGRg==', mimeType: 'audio/wav' },
    ],
    [
      'a resource link',
      {
        type: 'resource_link',
        uri: 'test://static/resource/1',
        name: 'Resource 1',
        mimeType: 'text/plain',
      },
      { kind: 'link', uri: 'test://static/resource/1', name: 'Resource 1', mimeType: 'text/plain' },
    ],
    [
      'an embedded text resource',
      { type: 'resource', resource: { uri: 'file:///a.txt', mimeType: 'text/plain', text: 'hi' } },
      { kind: 'resource', uri: 'file:///a.txt', mimeType: 'text/plain', text: 'hi' },
    ],
    [
      'an embedded binary resource, by its size',
      { type: 'resource', resource: { uri: 'file:///a.bin', blob: 'AAECAw==' } },
      { kind: 'resource', uri: 'file:///a.bin', blobBytes: 4 },
    ],
    [
      'an unknown type, as sent',
      { type: 'video', url: 'x' },
      { kind: 'other', json: '{\n  "type": "video",\n  "url": "x"\n}' },
    ],
    [
      'text that is not a string',
      { type: 'text', text: 5 },
      { kind: 'other', json: '{\n  "type": "text",\n  "text": 5\n}' },
    ],
  ])('draws %s', (_name, content, part) => {
    const view = resultView({ content: [content] });
    expect(view.parts).toEqual([expect.objectContaining(part)]);
    expect(view.isError).toBe(false);
  });

  it.each([
    ['a script type posing as an image', { type: 'image', data: PNG, mimeType: 'text/html' }],
    [
      'an image with a type that breaks out of the URL',
      { type: 'image', data: PNG, mimeType: 'image/png;x,<b>' },
    ],
    ['data that is not base64', { type: 'image', data: 'abc"onerror=', mimeType: 'image/png' }],
    ['audio labelled as an image', { type: 'audio', data: PNG, mimeType: 'image/png' }],
  ])('shows %s as data, never as media', (_name, content) => {
    expect(resultView({ content: [content] }).parts[0].kind).toBe('other');
  });

  it('keeps the parts in order, pretty-prints structured content, and flags an error', () => {
    const view = resultView({
      content: [
        { type: 'text', text: 'a' },
        { type: 'image', data: PNG, mimeType: 'image/png' },
      ],
      structuredContent: { sum: 5 },
      isError: true,
    });
    expect(view.parts.map((p) => p.kind)).toEqual(['text', 'image']);
    expect(view.structured).toBe('{\n  "sum": 5\n}');
    expect(view.isError).toBe(true);
  });

  it('shows an answer that is no result record as it came', () => {
    expect(resultView('oops')).toEqual({
      parts: [{ kind: 'other', json: '"oops"' }],
      isError: false,
    });
    expect(resultView({ isError: 'yes' }).isError).toBe(false);
  });

  it('cuts a huge text', () => {
    const [part] = resultView({ content: [{ type: 'text', text: 'x'.repeat(300_000) }] }).parts;
    expect(part.kind === 'text' && part.text.length).toBeLessThan(200_100);
  });
});

describe('mediaDataUrl', () => {
  it('takes base64 split over lines and lower-cases the type', () => {
    expect(mediaDataUrl('iVBO\nRw0K\nGgo=', 'IMAGE/PNG', 'image')).toBe(
      `data:image/png;base64,${PNG}`,
    );
  });
});
