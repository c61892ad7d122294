import { inspect } from 'node:util';
import { vi } from 'vitest';

const METHODS = ['debug', 'info', 'warn', 'error', 'log'] as const;
export type ConsoleMethod = (typeof METHODS)[number];

export interface ConsoleLine {
  method: ConsoleMethod;
  args: unknown[];
  /** The first argument, as the line's text. */
  text: string;
}

/** Records every console call (silencing them) until restored with vi.restoreAllMocks(). */
export function captureConsole() {
  const lines: ConsoleLine[] = [];
  const spyOn = (method: ConsoleMethod) =>
    vi.spyOn(console, method).mockImplementation((...args: unknown[]) => {
      lines.push({ method, args, text: String(args[0]) });
    });
  const spies = Object.fromEntries(METHODS.map((method) => [method, spyOn(method)])) as Record<
    ConsoleMethod,
    ReturnType<typeof spyOn>
  >;
  return {
    lines,
    /** The console methods' spies, for call assertions. */
    spies,
    texts: (method?: ConsoleMethod) =>
      lines.filter((line) => !method || line.method === method).map((line) => line.text),
    /** Everything printed, extra values included, as the console would show it. */
    fullOutput: () =>
      lines
        .flatMap((line) => line.args)
        .map((arg) => (typeof arg === 'string' ? arg : inspect(arg, { depth: 12 })))
        .join('\n'),
  };
}
