import { statusBadgeStyle } from './statusBadgeStyle';
import styles from './StatusBadge.module.css';

export function StatusBadge({ status }: { status?: string | null }) {
  const look = statusBadgeStyle(status);
  return (
    <span
      className={styles.badge}
      style={{ color: look.color, background: look.background }}
      data-testid="status-badge"
    >
      {look.spinner && <span className={`${styles.spinner} spin`} aria-hidden="true" />}
      {look.label}
    </span>
  );
}
