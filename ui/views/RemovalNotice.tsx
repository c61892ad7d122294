import { useEffect } from 'react';
import styles from './RemovalNotice.module.css';

/** How long a removal can be taken back. */
export const UNDO_WINDOW_MS = 8000;

export interface RemovalNoticeProps {
  serverId: string;
  onUndo: () => void;
  /** Called once the time to undo has passed. */
  onDismiss: () => void;
}

/** "Removed {name}" with a way back, for a few seconds after a one-click removal. */
export function RemovalNotice({ serverId, onUndo, onDismiss }: RemovalNoticeProps) {
  useEffect(() => {
    const timer = setTimeout(onDismiss, UNDO_WINDOW_MS);
    return () => clearTimeout(timer);
    // The time starts once per notice; a new removal mounts a new one.
  }, []);
  return (
    <div className={styles.notice} role="status">
      <span className={styles.text}>Removed {serverId}</span>
      <button type="button" className={styles.undo} onClick={onUndo}>
        Undo
      </button>
    </div>
  );
}
