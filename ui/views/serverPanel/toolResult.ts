import { isRecord } from '../../stores/valueGuards';

/** One piece of a tool's answer, ready to draw. */
export type ResultPart =
  | { kind: 'text'; text: string }
  | { kind: 'image'; src: string; mimeType: string }
  | { kind: 'audio'; src: string; mimeType: string }
  | { kind: 'link'; uri: string; name?: string; description?: string; mimeType?: string }
  | { kind: 'resource'; uri: string; mimeType?: string; text?: string; blobBytes?: number }
  | { kind: 'other'; json: string };

export interface ResultView {
  parts: ResultPart[];
  /** `structuredContent` pretty-printed, when there is one. */
  structured?: string;
  isError: boolean;
}

// The agent caps an answer at 8 MB; what is drawn as text is cut shorter than that.
const MAX_SHOWN_TEXT = 200_000;
const MEDIA_TYPE = /^[a-z0-9][a-z0-9!#$&^_.+-]{0,126}\/[a-z0-9][a-z0-9!#$&^_.+-]{0,126}$/i;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

const shownText = (text: string) =>
  text.length > MAX_SHOWN_TEXT ? `${text.slice(0, MAX_SHOWN_TEXT)}\n… (cut)` : text;

function pretty(value: unknown): string {
  return shownText(JSON.stringify(value, null, 2) ?? String(value));
}

const optionalText = (value: unknown) => (typeof value === 'string' ? value : undefined);

/** A data URL of base64 media of the given top-level type; null when either part is not sound. */
export function mediaDataUrl(
  data: unknown,
  mimeType: unknown,
  topLevel: 'image' | 'audio',
): string | null {
  if (typeof data !== 'string' || typeof mimeType !== 'string') return null;
  if (!MEDIA_TYPE.test(mimeType) || !mimeType.toLowerCase().startsWith(`${topLevel}/`)) return null;
  const compact = data.replace(/\s+/g, '');
  if (compact === '' || compact.length % 4 === 1 || !BASE64.test(compact)) return null;
  return `data:${mimeType.toLowerCase()};base64,${compact}`;
}

function base64Bytes(data: string): number {
  const compact = data.replace(/\s+/g, '');
  return (
    Math.floor((compact.length * 3) / 4) -
    (compact.endsWith('==') ? 2 : compact.endsWith('=') ? 1 : 0)
  );
}

function readPart(content: unknown): ResultPart {
  if (!isRecord(content)) return { kind: 'other', json: pretty(content) };
  switch (content.type) {
    case 'text':
      if (typeof content.text === 'string') return { kind: 'text', text: shownText(content.text) };
      break;
    case 'image':
    case 'audio': {
      const src = mediaDataUrl(content.data, content.mimeType, content.type);
      if (src) return { kind: content.type, src, mimeType: String(content.mimeType) };
      break;
    }
    case 'resource_link':
      if (typeof content.uri === 'string') {
        return {
          kind: 'link',
          uri: content.uri,
          name: optionalText(content.name),
          description: optionalText(content.description),
          mimeType: optionalText(content.mimeType),
        };
      }
      break;
    case 'resource': {
      const resource = content.resource;
      if (isRecord(resource) && typeof resource.uri === 'string') {
        return {
          kind: 'resource',
          uri: resource.uri,
          mimeType: optionalText(resource.mimeType),
          text: typeof resource.text === 'string' ? shownText(resource.text) : undefined,
          blobBytes: typeof resource.blob === 'string' ? base64Bytes(resource.blob) : undefined,
        };
      }
      break;
    }
  }
  // Unknown or malformed content is shown as the server sent it.
  return { kind: 'other', json: pretty(content) };
}

/** How a CallToolResult is drawn: its content in order, its structured content, its error flag. */
export function resultView(result: unknown): ResultView {
  if (!isRecord(result))
    return { parts: [{ kind: 'other', json: pretty(result) }], isError: false };
  const content = Array.isArray(result.content) ? result.content : [];
  return {
    parts: content.map(readPart),
    structured:
      result.structuredContent === undefined ? undefined : pretty(result.structuredContent),
    isError: result.isError === true,
  };
}
