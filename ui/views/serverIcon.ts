/**
 * Where a server's own icon may be drawn from: an `https:` address on a public host name, or a
 * `data:image/...` address. Anything else (plain http, files, the app's own origin, this machine
 * or the local network, addresses with credentials) would let a server make the page fetch
 * something of the user's, so it is not shown.
 */
const DATA_IMAGE = /^data:image\/[a-z0-9.+-]+[;,]\S*$/i;
// Names that lead to this machine or the local network rather than a public host.
const LOCAL_NAME = /(^|\.)(localhost|local|internal|lan|home\.arpa)$/i;
const IP_V4 = /^\d+(\.\d+){3}$/;

function isPublicHttpsAddress(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  // The parser has already turned number forms of an address (0x7f.1, 2130706433) into dotted ones.
  const host = url.hostname.replace(/\.$/, '');
  return (
    url.protocol === 'https:' &&
    url.username === '' &&
    url.password === '' &&
    host.includes('.') &&
    !host.startsWith('[') &&
    !IP_V4.test(host) &&
    !LOCAL_NAME.test(host)
  );
}

/** The source of the first icon a server lists in its `serverInfo.icons` that may be shown. */
export function serverIconSource(icons: unknown): string | undefined {
  if (!Array.isArray(icons)) return undefined;
  for (const icon of icons) {
    const src = (icon as { src?: unknown } | null)?.src;
    if (typeof src !== 'string') continue;
    const text = src.trim();
    if (DATA_IMAGE.test(text) || isPublicHttpsAddress(text)) return text;
  }
  return undefined;
}
