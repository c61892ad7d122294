export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

const LEVEL_RANK: Record<LogLevel, number> = { debug: 0, info: 1, warn: 2, error: 3 };

// One threshold for every logger, read at each call so a change applies at once everywhere.
let threshold: LogLevel = 'debug';

export function setLogThreshold(level: LogLevel): void {
  threshold = level;
}

export type LogFn = (message: string, ...extra: unknown[]) => void;

export interface Logger {
  debug: LogFn;
  info: LogFn;
  warn: LogFn;
  error: LogFn;
}

export function createLogger(category: string): Logger {
  const emit =
    (level: LogLevel): LogFn =>
    (message, ...extra) => {
      if (LEVEL_RANK[level] < LEVEL_RANK[threshold]) return;
      // Extra values go to the console untouched so they stay inspectable.
      console[level](`[${level.toUpperCase()}] [${category}] ${message}`, ...extra);
    };
  return { debug: emit('debug'), info: emit('info'), warn: emit('warn'), error: emit('error') };
}
