import { describe, expect, it } from 'vitest';
import { serverIconSource } from './serverIcon';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

describe('serverIconSource', () => {
  it.each([
    ['an https address', 'https://cdn.example.com/icon.png'],
    ['an https address with a port and a query', 'https://cdn.example.com:8443/i.svg?v=2'],
    ['a PNG as data', PNG],
    ['an SVG as data', 'data:image/svg+xml;utf8,%3Csvg%3E%3C/svg%3E'],
    ['a WebP as data', 'data:image/webp;base64,UklGRg=='],
  ])('shows %s', (_name, src) => {
    expect(serverIconSource([{ src, mimeType: 'image/png', sizes: ['48x48'] }])).toBe(src);
  });

  it.each([
    ['plain http', 'http://cdn.example.com/icon.png'],
    ['a file', 'file:///home/user/.ssh/id_rsa'],
    ['script', 'javascript:alert(1)'],
    ['an HTML page as data', 'data:text/html,<script>alert(1)</script>'],
    ['data without a type', 'data:,hello'],
    ['a path on the app origin', '/logos/gmail.png'],
    ['the app origin', 'orbitdesk://localhost/index.html'],
    ['a blob', 'blob:orbitdesk://localhost/1234'],
    ['localhost', 'https://localhost/icon.png'],
    ['a localhost subdomain', 'https://agent.localhost:9528/mcp'],
    ['a loopback address', 'https://127.0.0.1:9528/icon.png'],
    ['a loopback address in number form', 'https://2130706433/icon.png'],
    ['a loopback address in hex form', 'https://0x7f.1/icon.png'],
    ['an IPv6 loopback', 'https://[::1]/icon.png'],
    ['an IPv4-mapped IPv6 address', 'https://[::ffff:127.0.0.1]/icon.png'],
    ['a private network address', 'https://192.168.1.1/icon.png'],
    ['a link-local address', 'https://169.254.169.254/latest/meta-data'],
    ['a single-label host', 'https://router/icon.png'],
    ['a .local name', 'https://printer.local/icon.png'],
    ['a .internal name', 'https://metadata.google.internal/icon.png'],
    ['an address with credentials', 'https://user:pass@cdn.example.com/icon.png'],
    ['a data address with spaces', 'data:image/png;base64,iVBO Rw0KGgo='],
    ['not an address', 'icon.png'],
  ])('refuses %s', (_name, src) => {
    expect(serverIconSource([{ src }])).toBeUndefined();
  });

  it('takes the first icon that may be shown and skips entries that are not icons', () => {
    const good = 'https://cdn.example.com/light.png';
    expect(
      serverIconSource([
        null,
        'https://x.example.com/i.png',
        { src: 7 },
        { src: 'http://a.b/c' },
        { src: good },
      ]),
    ).toBe(good);
  });

  it.each([[undefined], [{}], ['https://cdn.example.com/icon.png'], [[]]])(
    'reads %j as no icon',
    (icons) => {
      expect(serverIconSource(icons)).toBeUndefined();
    },
  );
});
