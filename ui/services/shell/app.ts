import { requireShell } from './injected';

export function getVersion(): Promise<string> {
  return requireShell().app.getVersion();
}
