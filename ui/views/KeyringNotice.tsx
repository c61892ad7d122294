import { TriangleAlert } from 'lucide-react';
import { useEdgeConfigStore } from '../stores/edgeConfigStore';
import { NO_KEYRING_WARNING } from './secretValues';
import styles from './KeyringNotice.module.css';

/** Says so when the agent found no keyring and keeps secrets in a private file instead. */
export function KeyringNotice() {
  const inFile = useEdgeConfigStore((s) => s.config.secretStorage === 'file');
  if (!inFile) return null;
  return (
    <p className={styles.notice} role="status">
      <TriangleAlert size={14} />
      {NO_KEYRING_WARNING}
    </p>
  );
}
