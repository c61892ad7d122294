import type { EndpointAccess } from './orbitdeskEntry';
import { useAiClientRows, type AiClientRow, type RowState } from './useAiClientRows';
import styles from './aiClients.module.css';

const STATE_TEXT: Record<RowState, string> = {
  connected: 'Connected',
  outdated: 'Old address or token',
  absent: 'Not connected',
  'not-installed': 'Not installed',
  problem: 'Cannot read its file',
};

/** The AI clients of this computer, each connected or disconnected with one click. */
export function AiClientList({ access }: { access: EndpointAccess }) {
  const { rows, problem, busy, connect, disconnect } = useAiClientRows(access);
  return (
    <section className={styles.section} aria-label="AI clients on this computer">
      <h3 className={styles.heading}>AI clients on this computer</h3>
      {problem && (
        <p className={styles.problem} role="alert">
          {problem}
        </p>
      )}
      {!rows && !problem && <p className={styles.detail}>Looking for AI clients…</p>}
      {rows && (
        <ul className={styles.list}>
          {rows.map((row) => (
            <ClientRow
              key={row.client.id}
              row={row}
              busy={busy !== null}
              onConnect={() => connect(row)}
              onDisconnect={() => disconnect(row)}
            />
          ))}
        </ul>
      )}
    </section>
  );
}

interface ClientRowProps {
  row: AiClientRow;
  busy: boolean;
  onConnect(): void;
  onDisconnect(): void;
}

function ClientRow({ row, busy, onConnect, onDisconnect }: ClientRowProps) {
  const { client, path, state, problem } = row;
  const canConnect = state === 'absent' || state === 'outdated';
  const canDisconnect = state === 'connected' || state === 'outdated';
  return (
    <li className={styles.row} data-testid={`ai-client-${client.id}`} data-state={state}>
      <div className={styles.what}>
        <span className={styles.name}>{client.label}</span>
        <span className={styles.detail}>{path}</span>
        {problem && <span className={styles.problem}>{problem}</span>}
      </div>
      <span className={styles.state} data-state={state}>
        {STATE_TEXT[state]}
      </span>
      {canConnect && (
        <button
          type="button"
          className={styles.button}
          disabled={busy}
          onClick={onConnect}
          aria-label={`Connect ${client.label}`}
        >
          {state === 'outdated' ? 'Update' : 'Connect'}
        </button>
      )}
      {canDisconnect && (
        <button
          type="button"
          className={styles.button}
          disabled={busy}
          onClick={onDisconnect}
          aria-label={`Disconnect ${client.label}`}
        >
          Disconnect
        </button>
      )}
    </li>
  );
}
