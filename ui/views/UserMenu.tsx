import { lazy, Suspense, useEffect, useState } from 'react';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { Info, LogOut, Plug, User } from 'lucide-react';
import { ShellBridge } from '../services/shellBridge';
import { useAuthStore } from '../stores/authStore';
import styles from './UserMenu.module.css';

// Fetched when first opened.
const ConnectClientDialog = lazy(() =>
  import('./ConnectClientDialog').then((module) => ({ default: module.ConnectClientDialog })),
);

export function UserMenu() {
  const logout = useAuthStore((s) => s.logout);
  const [appVersion, setAppVersion] = useState('');
  const [connectOpen, setConnectOpen] = useState(false);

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
    <>
      {/* Not modal: the rest of the header stays usable and visible to assistive technology. */}
      <DropdownMenu.Root modal={false}>
        <DropdownMenu.Trigger className={styles.avatar} aria-label="Account menu">
          <User size={24} />
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className={styles.menu} side="bottom" align="start">
            {appVersion && (
              <DropdownMenu.Label className={styles.version}>
                <Info size={16} />
                Version {appVersion}
              </DropdownMenu.Label>
            )}
            <DropdownMenu.Item asChild onSelect={() => setConnectOpen(true)}>
              <button type="button" className={styles.item}>
                <Plug size={16} />
                Connect an AI client
              </button>
            </DropdownMenu.Item>
            <DropdownMenu.Item asChild onSelect={() => logout()}>
              <button type="button" className={styles.item}>
                <LogOut size={16} />
                Logout
              </button>
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      {connectOpen && (
        <Suspense fallback={null}>
          <ConnectClientDialog open onOpenChange={setConnectOpen} />
        </Suspense>
      )}
    </>
  );
}
