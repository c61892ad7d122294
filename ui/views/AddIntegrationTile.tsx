import { Plus } from 'lucide-react';
import styles from './AddIntegrationTile.module.css';

export function AddIntegrationTile({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" className={styles.tile} onClick={onClick}>
      <span className={styles.iconBox}>
        <Plus size={24} />
      </span>
      <span className={styles.text}>
        <span className={styles.title}>Add new integration</span>
        <span className={styles.description}>
          Browse and install MCP servers from the registry to extend your AI capabilities
        </span>
      </span>
    </button>
  );
}
