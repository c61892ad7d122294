/**
 * Runs `job` once the page is idle, where the browser tells when (Chromium); otherwise in a task
 * of its own after the current one, since WebKit offers no idle callbacks. Answers a function
 * that cancels it.
 */
export function whenIdle(job: () => void, timeoutMs?: number): () => void {
  if (typeof requestIdleCallback === 'function') {
    const idle = requestIdleCallback(job, timeoutMs === undefined ? {} : { timeout: timeoutMs });
    return () => cancelIdleCallback(idle);
  }
  const timer = setTimeout(job, 0);
  return () => clearTimeout(timer);
}
