import { useEffect, useState } from 'react';

/**
 * `value`, handed on once the page has drawn a frame after it changed. What renders from the
 * returned value does so in a task of its own: a keystroke or a message from the agent is drawn
 * first, and the heavier render that follows never shares its task. Changes within one frame give
 * one render. Starts from `initial` (by default the first value).
 */
export function useValueAfterFrame<T>(value: T, initial: T = value): T {
  const [shown, setShown] = useState<T>(() => initial);
  useEffect(() => {
    const show = () => setShown(() => value);
    // Without frames (a test's document) the value follows at once.
    if (typeof requestAnimationFrame !== 'function') {
      show();
      return undefined;
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    // A frame callback runs before that frame's layout and paint; a timer set there, after them.
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(show);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [value]);
  return shown;
}
