import { useAuthStore } from '../stores/authStore';
import { EdgeInfoBar } from './EdgeInfoBar';
import { UserMenu } from './UserMenu';
import styles from './AppHeader.module.css';

export function AppHeader() {
  const user = useAuthStore((s) => s.user);
  if (!user) return null;
  return (
    <header className={styles.header}>
      <div className={styles.group}>
        <UserMenu />
        <EdgeInfoBar />
      </div>
    </header>
  );
}
