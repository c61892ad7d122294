/** The clock and the scheduler a runner works with: the page's own unless a test gives others. */
export interface RunnerTiming {
  now: () => number;
  /** Runs `job` in a later task. */
  later: (job: () => void) => void;
}

const PAGE_TIMING: RunnerTiming = {
  now: () => performance.now(),
  later: (job) => setTimeout(job),
};

/**
 * Runs jobs in the order they are given, but only as many in one task of the page as fit in a
 * slice of time; the rest follow in later tasks, each with a slice of its own. The browser may
 * deliver a burst of messages (hundreds of server log lines) in one task: taken this way it never
 * holds the page for long. A job given while others wait joins the back of the queue.
 */
export class SlicedRunner {
  private readonly waiting: (() => void)[] = [];
  private sliceStart: number | null = null;
  private drainScheduled = false;

  constructor(
    private readonly sliceMs: number,
    private readonly timing: RunnerTiming = PAGE_TIMING,
  ) {}

  run(job: () => void): void {
    if (this.waiting.length === 0 && this.sliceHasTime()) {
      job();
      return;
    }
    this.waiting.push(job);
    this.scheduleDrain();
  }

  /** Whether the task under way has time left; its slice starts with the first job it runs. */
  private sliceHasTime(): boolean {
    const now = this.timing.now();
    if (this.sliceStart === null) {
      this.sliceStart = now;
      // The next task starts a new slice.
      this.timing.later(() => {
        this.sliceStart = null;
      });
      return true;
    }
    return now - this.sliceStart < this.sliceMs;
  }

  private scheduleDrain(): void {
    if (this.drainScheduled) return;
    this.drainScheduled = true;
    this.timing.later(() => this.drain());
  }

  private drain(): void {
    this.drainScheduled = false;
    const start = this.timing.now();
    while (this.waiting.length > 0) {
      if (this.timing.now() - start >= this.sliceMs) {
        this.scheduleDrain();
        return;
      }
      const job = this.waiting.shift()!;
      // A job that throws fails its own task, as it would have alone; the rest still follow.
      let failed = true;
      try {
        job();
        failed = false;
      } finally {
        if (failed) this.scheduleDrain();
      }
    }
  }
}
