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

function readFile(answer: AiClientConfigResult | null | undefined): AiClientFile {
  if (typeof answer?.text !== 'string' || typeof answer.version !== 'string') {
    throw new Error('The agent did not send the file');
  }
  return {
    exists: answer.exists === true,
    text: answer.text,
    version: answer.version,
    backup: typeof answer.backup === 'string' ? answer.backup : null,
  };
}

export async function readAiClientConfig(clientId: string): Promise<AiClientFile> {
  return readFile(await PythonService.callPython('read_ai_client_config', { clientId }));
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
      await PythonService.callPython('write_ai_client_config', {
        clientId,
        text,
        version: file.version,
      });
      return text;
    } catch (failure) {
      if (!isFileChanged(failure) || attempt > 0) throw failure;
    }
  }
}
