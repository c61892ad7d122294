import { requireShell } from './injected';

export function setTitle(title: string): Promise<void> {
  return requireShell().window.setTitle(title);
}
