import { requireShell } from './injected';

export async function platform(): Promise<string> {
  return requireShell().os.platform;
}

export async function arch(): Promise<string> {
  return requireShell().os.arch;
}

export async function version(): Promise<string> {
  return requireShell().os.version;
}
