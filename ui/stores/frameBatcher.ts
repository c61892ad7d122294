/**
 * Collects items and hands them over in one batch per animation frame, so a burst of events
 * costs one list copy instead of one per event. Falls back to a timer where frames do not run.
 * A hidden page may get no frames for as long as it stays hidden: once `maxPending` items wait,
 * they are handed over at once, so what waits stays bounded.
 */
export interface FrameBatcher<T> {
  add(item: T): void;
  /** Hands over what is waiting now, without waiting for the frame. */
  flush(): void;
  pendingCount(): number;
}

const FALLBACK_FRAME_MS = 16;

function scheduleFrame(callback: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => callback());
  else setTimeout(callback, FALLBACK_FRAME_MS);
}

export function createFrameBatcher<T>(
  deliver: (batch: T[]) => void,
  maxPending: number,
): FrameBatcher<T> {
  let pending: T[] = [];
  let scheduled = false;

  const flush = () => {
    if (pending.length === 0) return;
    const batch = pending;
    pending = [];
    deliver(batch);
  };

  return {
    add(item) {
      pending.push(item);
      if (pending.length >= maxPending) {
        flush();
        return;
      }
      if (scheduled) return;
      scheduled = true;
      scheduleFrame(() => {
        scheduled = false;
        flush();
      });
    },
    flush,
    pendingCount: () => pending.length,
  };
}
