import { FILE_CHANGED, type AiClientConfigResult } from './protocol';
import { PythonService } from './pythonService';

/** An AI client as the agent finds it on this computer. */
export interface AiClientPresence {
  id: string;
  installed: boolean;
  exists: boolean;
  /** Shown relative to the home folder. */
  path: string;
}

/** A client's configuration file as read. */
export interface AiClientFile {
  exists: boolean;
  text: string;
  version: string;
  /** The file before the app first changed it; null when there is no such copy. */
  backup: string | null;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export async function listAiClients(): Promise<AiClientPresence[]> {
  const answer = await PythonService.callPython('list_ai_clients', {});
  const rows = Array.isArray(answer?.clients) ? answer.clients : [];
  return rows.filter(isRecord).map((row) => ({
    id: String(row.id ?? ''),
    installed: row.installed === true,
    exists: row.exists === true,
    path: String(row.path ?? ''),
  }));
}

/** The answer to one piece of a read: the piece's text and where it ends, in bytes. */
interface Piece {
  exists: boolean;
  version: string;
  size: number;
  end: number;
  text: string;
  backup: { size: number; version: string } | null;
}

function pieceOf(answer: AiClientConfigResult | null | undefined): Piece {
  const { exists, version, size, end, text, backup } = answer ?? {};
  if (
    typeof text !== 'string' ||
    typeof version !== 'string' ||
    typeof size !== 'number' ||
    typeof end !== 'number'
  ) {
    throw new Error('The agent did not send the file');
  }
  const kept =
    isRecord(backup) && typeof backup.size === 'number' && typeof backup.version === 'string'
      ? { size: backup.size, version: backup.version }
      : null;
  return { exists: exists === true, version, size, end, text, backup: kept };
}

/** How often a read starts over because the file changed under it before giving up. */
const READ_ATTEMPTS = 3;

/**
 * The whole text of the file or its backup, piece by piece (the agent answers each piece with the
 * byte where it ends): every piece after the first names the version of the first, so a file
 * changed in between is read again from the start.
 */
async function readWhole(clientId: string, part: 'file' | 'backup'): Promise<Piece> {
  for (let attempt = 1; ; attempt += 1) {
    const first = pieceOf(
      await PythonService.callPython('read_ai_client_config', { clientId, part, offset: 0 }),
    );
    const pieces = [first.text];
    try {
      for (let end = first.end; end < first.size;) {
        const piece = pieceOf(
          await PythonService.callPython('read_ai_client_config', {
            clientId,
            part,
            offset: end,
            version: first.version,
          }),
        );
        if (piece.end <= end) throw new Error('The agent sent an empty piece of the file');
        pieces.push(piece.text);
        end = piece.end;
      }
      return { ...first, text: pieces.join('') };
    } catch (failure) {
      if (!isFileChanged(failure) || attempt >= READ_ATTEMPTS) throw failure;
    }
  }
}

export async function readAiClientConfig(clientId: string): Promise<AiClientFile> {
  const file = await readWhole(clientId, 'file');
  let backup: string | null = null;
  if (file.backup) {
    const kept = await readWhole(clientId, 'backup');
    // A backup is written once and never replaced, so it has the version the file's answer named.
    if (kept.version !== file.backup.version)
      throw new Error('The backup changed while it was read');
    backup = kept.text;
  }
  return { exists: file.exists, text: file.text, version: file.version, backup };
}

/**
 * A write's text travels in pieces of at most this many UTF-16 units: as UTF-8 at most 192 KiB,
 * under the agent's 256 KiB a piece, and as JSON at most 384 KiB, far under the link's 1 MiB.
 */
export const WRITE_PIECE_UNITS = 64 * 1024;

/** The text cut into pieces, never between the two halves of a surrogate pair. */
export function writePieces(text: string): string[] {
  const pieces: string[] = [];
  let start = 0;
  do {
    let end = Math.min(start + WRITE_PIECE_UNITS, text.length);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    pieces.push(text.slice(start, end));
    start = end;
  } while (start < text.length);
  return pieces;
}

/** Writes the text: all pieces but the last staged under one id, the last with the write. */
async function writeWhole(clientId: string, text: string, version: string): Promise<void> {
  const pieces = writePieces(text);
  let stageId: string | undefined;
  for (const piece of pieces.slice(0, -1)) {
    const staged = await PythonService.callPython('stage_ai_client_config', {
      text: piece,
      ...(stageId ? { stageId } : {}),
    });
    if (typeof staged?.stageId !== 'string') throw new Error('The agent did not stage the text');
    stageId = staged.stageId;
  }
  await PythonService.callPython('write_ai_client_config', {
    clientId,
    text: pieces[pieces.length - 1],
    version,
    ...(stageId ? { stageId } : {}),
  });
}

const isFileChanged = (failure: unknown) =>
  isRecord(failure) && (failure as { code?: unknown }).code === FILE_CHANGED;

/**
 * Reads the client's file, computes its new text and writes it if it differs. When the file
 * changes in between (the client or the user saved it), it is read and edited once more; a second
 * change is reported. Answers the text now in the file.
 */
export async function editAiClientConfig(
  clientId: string,
  edit: (file: AiClientFile) => string,
): Promise<string> {
  for (let attempt = 0; ; attempt += 1) {
    const file = await readAiClientConfig(clientId);
    const text = edit(file);
    if (text === file.text) return text;
    try {
      await writeWhole(clientId, text, file.version);
      return text;
    } catch (failure) {
      if (!isFileChanged(failure) || attempt > 0) throw failure;
    }
  }
}
