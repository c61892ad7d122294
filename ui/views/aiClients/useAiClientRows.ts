import { useCallback, useEffect, useRef, useState } from 'react';
import {
  editAiClientConfig,
  listAiClients,
  readAiClientConfig,
  type AiClientPresence,
} from '../../services/aiClientFiles';
import { createLogger } from '../../services/logger';
import { aiClientById, type AiClient } from './clientTable';
import { connectedText, connectionOf, disconnectedText, type Connection } from './configEdits';
import { failureText } from './failureText';
import type { EndpointAccess } from './orbitdeskEntry';

const log = createLogger('aiClients');

export type RowState = Connection | 'not-installed' | 'problem';

export interface AiClientRow {
  client: AiClient;
  path: string;
  state: RowState;
  /** Why the file cannot be used (where it fails to parse), or why the last action failed. */
  problem?: string;
}

/** Whether the app may read and change this client's file. */
const present = (presence: AiClientPresence) => presence.installed || presence.exists;

async function readRow(
  presence: AiClientPresence,
  access: EndpointAccess,
): Promise<AiClientRow | null> {
  const client = aiClientById(presence.id);
  if (!client) return null;
  const row = { client, path: presence.path };
  if (!present(presence)) return { ...row, state: 'not-installed' };
  try {
    const file = await readAiClientConfig(client.id);
    return { ...row, state: connectionOf(client, file.text, access) };
  } catch (failure) {
    return { ...row, state: 'problem', problem: `${presence.path}: ${failureText(failure)}` };
  }
}

/**
 * The AI clients on this computer and whether each is connected to the endpoint; connecting and
 * disconnecting one; and, when the token changes, every connected client's entry renewed.
 */
export function useAiClientRows(access: EndpointAccess) {
  const [rows, setRows] = useState<AiClientRow[] | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const shown = useRef<EndpointAccess | null>(null);

  const refresh = useCallback(async () => {
    try {
      const presences = await listAiClients();
      const read = await Promise.all(presences.map((presence) => readRow(presence, access)));
      setRows(read.filter((row): row is AiClientRow => row !== null));
      setProblem(null);
    } catch (failure) {
      log.error('Failed to list the AI clients:', failure);
      setProblem(`Could not look for AI clients: ${failureText(failure)}`);
    }
  }, [access]);

  useEffect(() => {
    const before = shown.current;
    shown.current = access;
    if (!before || before.authorization === access.authorization) {
      void refresh();
      return;
    }
    // A new token: the clients connected with the old one get the new one.
    void (async () => {
      for (const presence of (await listAiClients().catch(() => [])).filter(present)) {
        const client = aiClientById(presence.id);
        if (!client) continue;
        await editAiClientConfig(client.id, ({ text }) =>
          connectionOf(client, text, before) === 'connected'
            ? connectedText(client, text, access)
            : text,
        ).catch((failure: unknown) =>
          log.error(`Could not renew the entry of ${client.id}:`, failureText(failure)),
        );
      }
      await refresh();
    })();
  }, [access, refresh]);

  const change = useCallback(
    async (row: AiClientRow, connect: boolean) => {
      setBusy(row.client.id);
      let failed: string | null = null;
      try {
        await editAiClientConfig(row.client.id, (file) =>
          connect
            ? connectedText(row.client, file.text, access)
            : disconnectedText(row.client, file.text, file.exists ? file.backup : null),
        );
      } catch (failure) {
        failed = failureText(failure);
        log.error(`Could not ${connect ? 'connect' : 'disconnect'} ${row.client.id}:`, failed);
      }
      await refresh();
      if (failed) {
        const message = `${row.path}: ${failed}`;
        setRows(
          (current) =>
            current?.map((r) => (r.client.id === row.client.id ? { ...r, problem: message } : r)) ??
            null,
        );
      }
      setBusy(null);
    },
    [access, refresh],
  );

  return {
    rows,
    problem,
    busy,
    connect: (row: AiClientRow) => change(row, true),
    disconnect: (row: AiClientRow) => change(row, false),
  };
}
