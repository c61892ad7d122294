import { useEffect, useState } from 'react';
import { ShellBridge } from '../services/shellBridge';

/** The running system as the shell names it ("linux", "macos", ...); null until it answered. */
export function useShellPlatform(): string | null {
  const [platform, setPlatform] = useState<string | null>(null);
  useEffect(() => {
    let mounted = true;
    void ShellBridge.getPlatform().then(({ platform: name }) => {
      if (mounted) setPlatform(name);
    });
    return () => {
      mounted = false;
    };
  }, []);
  return platform;
}
