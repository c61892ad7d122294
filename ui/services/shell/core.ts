import { requireShell } from './injected';

export function invoke(command: string, args?: object): Promise<unknown> {
  return requireShell().invoke(command, args);
}
