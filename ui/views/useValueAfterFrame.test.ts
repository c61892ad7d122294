import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useValueAfterFrame } from './useValueAfterFrame';

describe('useValueAfterFrame', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  // One frame, then the task the frame sets off.
  const drawFrame = () => act(() => vi.advanceTimersToNextFrame().runOnlyPendingTimers());

  it('hands a change on only after the next frame, in a task of its own', () => {
    const renders: string[] = [];
    const { result, rerender } = renderHook(
      ({ value }) => {
        const shown = useValueAfterFrame(value);
        renders.push(shown);
        return shown;
      },
      { initialProps: { value: 'a' } },
    );
    expect(result.current).toBe('a');

    rerender({ value: 'ab' });
    act(() => {});
    expect(result.current).toBe('a');
    drawFrame();
    expect(result.current).toBe('ab');
    expect(renders.at(-1)).toBe('ab');
  });

  it('skips the values of changes within one frame and hands on the last', () => {
    const shownValues = new Set<string>();
    const { rerender } = renderHook(
      ({ value }) => {
        shownValues.add(useValueAfterFrame(value));
      },
      { initialProps: { value: '' } },
    );
    for (const value of ['g', 'gm', 'gma']) rerender({ value });
    drawFrame();
    expect([...shownValues]).toEqual(['', 'gma']);
  });

  it('starts from the initial value given, then follows', () => {
    const config = { name: 'edge' };
    const { result } = renderHook(() => useValueAfterFrame<typeof config | null>(config, null));
    expect(result.current).toBeNull();
    drawFrame();
    expect(result.current).toBe(config);
  });
});
