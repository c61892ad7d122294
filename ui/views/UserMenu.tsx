import { useEffect, useState } from 'react';
import { Info, LogOut, User } from 'lucide-react';
import { ShellBridge } from '../services/shellBridge';
import { useAuthStore } from '../stores/authStore';
import styles from './UserMenu.module.css';

export function UserMenu() {
  const logout = useAuthStore((s) => s.logout);
  const [appVersion, setAppVersion] = useState('');

  useEffect(() => {
    let mounted = true;
    void ShellBridge.getAppVersion().then((version) => {
      if (mounted) setAppVersion(version);
    });
    return () => {
      mounted = false;
    };
  }, []);

  return (
    <div className={styles.container}>
      <button type="button" className={styles.avatar} aria-label="Account menu">
        <User size={24} />
      </button>
      <div className={styles.menu} role="menu">
        {appVersion && (
          <div className={styles.version}>
            <Info size={16} />
            Version {appVersion}
          </div>
        )}
        <button type="button" role="menuitem" className={styles.logout} onClick={() => logout()}>
          <LogOut size={16} />
          Logout
        </button>
      </div>
    </div>
  );
}
