import { describe, expect, it } from 'vitest';
import { SlicedRunner, type RunnerTiming } from './slicedRunner';

/** A clock moved by hand and a list of later tasks run one at a time. */
function manualTiming() {
  let time = 0;
  const tasks: (() => void)[] = [];
  const timing: RunnerTiming = { now: () => time, later: (job) => tasks.push(job) };
  return {
    timing,
    advance: (ms: number) => {
      time += ms;
    },
    /** Runs the task that comes next; answers whether there was one. */
    nextTask: () => {
      const task = tasks.shift();
      task?.();
      return task !== undefined;
    },
  };
}

describe('SlicedRunner', () => {
  it('runs a burst given in one task in order, as many per task as fit in the slice', () => {
    const clock = manualTiming();
    const runner = new SlicedRunner(8, clock.timing);
    const done: number[] = [];
    const perTask: number[][] = [];
    // Each job takes 3 ms: three fit in an 8 ms slice.
    const job = (n: number) => () => {
      done.push(n);
      clock.advance(3);
    };
    for (let n = 0; n < 10; n += 1) runner.run(job(n));
    perTask.push([...done]);
    while (clock.nextTask()) {
      if (done.length > perTask.flat().length) perTask.push(done.slice(perTask.flat().length));
    }
    expect(done).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(perTask).toEqual([[0, 1, 2], [3, 4, 5], [6, 7, 8], [9]]);
  });

  it('runs a job at once in a new task when nothing waits', () => {
    const clock = manualTiming();
    const runner = new SlicedRunner(8, clock.timing);
    const done: string[] = [];
    runner.run(() => {
      done.push('first');
      clock.advance(20);
    });
    while (clock.nextTask());
    runner.run(() => done.push('second'));
    expect(done).toEqual(['first', 'second']);
  });

  it('queues a job behind waiting ones even when the new task has time', () => {
    const clock = manualTiming();
    const runner = new SlicedRunner(8, clock.timing);
    const done: string[] = [];
    runner.run(() => {
      done.push('a');
      clock.advance(10);
    });
    runner.run(() => done.push('b'));
    // The new slice begins, then a job arrives before the queue has drained.
    clock.nextTask();
    runner.run(() => done.push('c'));
    expect(done).toEqual(['a']);
    while (clock.nextTask());
    expect(done).toEqual(['a', 'b', 'c']);
  });

  it('goes on after a job that fails, whose task fails as it would have alone', () => {
    const clock = manualTiming();
    const runner = new SlicedRunner(8, clock.timing);
    const done: string[] = [];
    runner.run(() => clock.advance(10));
    runner.run(() => {
      throw new Error('bad frame');
    });
    runner.run(() => done.push('after'));
    expect(() => clock.nextTask() && clock.nextTask()).toThrow('bad frame');
    while (clock.nextTask());
    expect(done).toEqual(['after']);
  });
});
