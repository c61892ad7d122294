import { redactForLog, redactStepwise, type StepwiseRedaction } from './secrets';
import { whenIdle } from './whenIdle';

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

/** An extra value that reaches the console only in its masked form (see `masked`). */
class MaskedExtra {
  constructor(readonly value: unknown) {}
}

/**
 * Marks an extra value of a log line to be handed to the console masked. Masking a large value
 * (the agent's configuration with hundreds of servers) takes long, so a line holding one is
 * written a moment later, out of the task that handles the value; a value given to several
 * waiting lines is masked once for all of them.
 */
export function masked(value: unknown): unknown {
  return new MaskedExtra(value);
}

type ConsoleMethod = LogLevel | 'log';

interface PendingLine {
  method: ConsoleMethod;
  args: unknown[];
}

// Lines wait here while a line with a large masked value waits, so the console keeps their order.
let pending: PendingLine[] = [];
let nextPending = 0;
let drainScheduled = false;
// Masked copies of the values of the waiting lines, so that one record is masked once; a large
// value is masked over several drains, the lines waiting until its copy is whole.
let maskedCopies = new Map<unknown, unknown>();
let masking: { value: unknown; redaction: StepwiseRedaction } | null = null;
// A drain writes lines for about this long before it leaves the rest to a later task.
const DRAIN_SLICE_MS = 8;
const IDLE_TIMEOUT_MS = 500;

// Values with more parts than this (objects, lists, texts, numbers ...) are masked later.
export const LARGE_VALUE_PARTS = 500;

/** Whether a value has more than LARGE_VALUE_PARTS parts; stops counting at the limit. */
function isLarge(value: unknown): boolean {
  let parts = 0;
  const stack = [value];
  while (stack.length > 0) {
    parts += 1;
    if (parts > LARGE_VALUE_PARTS) return true;
    const item = stack.pop();
    if (item !== null && typeof item === 'object') {
      for (const member of Object.values(item)) stack.push(member);
    }
  }
  return false;
}

// A waiting line is written with the copies its drain has made of its masked values.
function write({ method, args }: PendingLine, copies?: Map<unknown, unknown>): void {
  console[method](
    ...args.map((arg) => {
      if (!(arg instanceof MaskedExtra)) return arg;
      return copies ? copies.get(arg.value) : redactForLog(arg.value);
    }),
  );
}

function scheduleDrain(): void {
  if (drainScheduled) return;
  drainScheduled = true;
  // After the page has drawn what the current task changed, where the browser tells when.
  whenIdle(drain, IDLE_TIMEOUT_MS);
}

/** Whether the line's masked values all have their copy; if not, masks on while time allows. */
function maskedInTime(line: PendingLine, goOn: () => boolean): boolean {
  for (const arg of line.args) {
    if (!(arg instanceof MaskedExtra) || maskedCopies.has(arg.value)) continue;
    const current =
      masking !== null && masking.value === arg.value
        ? masking
        : { value: arg.value, redaction: redactStepwise(arg.value) };
    masking = current;
    if (!current.redaction.step(goOn)) return false;
    maskedCopies.set(arg.value, current.redaction.copy);
    masking = null;
  }
  return true;
}

function drain(): void {
  drainScheduled = false;
  const started = performance.now();
  const goOn = () => performance.now() - started < DRAIN_SLICE_MS;
  while (nextPending < pending.length && goOn()) {
    if (!maskedInTime(pending[nextPending], goOn)) break;
    write(pending[nextPending], maskedCopies);
    nextPending += 1;
  }
  if (nextPending < pending.length) {
    scheduleDrain();
    return;
  }
  pending = [];
  nextPending = 0;
  maskedCopies = new Map();
}

/**
 * Writes one console line: at once, unless it holds a large masked value or lines are still
 * waiting (then after them, a moment later).
 */
export function writeConsoleLine(method: ConsoleMethod, ...args: unknown[]): void {
  const line = { method, args };
  const holdsLarge = args.some((arg) => arg instanceof MaskedExtra && isLarge(arg.value));
  if (pending.length === 0 && !holdsLarge) {
    write(line);
    return;
  }
  pending.push(line);
  scheduleDrain();
}

export function createLogger(category: string): Logger {
  const emit =
    (level: LogLevel): LogFn =>
    (message, ...extra) => {
      if (LEVEL_RANK[level] < LEVEL_RANK[threshold]) return;
      // Extra values go to the console untouched so they stay inspectable.
      writeConsoleLine(level, `[${level.toUpperCase()}] [${category}] ${message}`, ...extra);
    };
  return { debug: emit('debug'), info: emit('info'), warn: emit('warn'), error: emit('error') };
}
