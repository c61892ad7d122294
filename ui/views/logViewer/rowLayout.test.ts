import { describe, expect, it } from 'vitest';
import { RowLayout } from './rowLayout';

// Rows of 10 px with a 2 px gap: each takes 12 px, the newest (highest seq) on top.
const layoutOf = (first: number, end: number) => {
  const layout = new RowLayout(10, 2);
  layout.sync(first, end, true);
  return layout;
};

describe('RowLayout', () => {
  it('puts the newest row on top and each older one below it', () => {
    const layout = layoutOf(0, 5);
    expect([4, 3, 2, 1, 0].map((seq) => layout.top(seq))).toEqual([0, 12, 24, 36, 48]);
    expect(layout.totalHeight).toBe(60);
  });

  it.each([
    // [height from the top, the row there]
    [0, 4],
    [11.9, 4],
    [12, 3],
    [59, 0],
    [500, 0], // below the list: the oldest
    [-5, 4], // above it: the newest
  ])('finds the row at %d px: seq %d', (y, seq) => {
    expect(layoutOf(0, 5).seqAt(y)).toBe(seq);
  });

  it('draws the rows in view and the overscan, newest first, within the list', () => {
    const layout = layoutOf(0, 100);
    expect(layout.visible(120, 36, 2)).toEqual([91, 90, 89, 88, 87, 86, 85, 84]);
    expect(layout.visible(0, 24, 3)).toEqual([99, 98, 97, 96, 95, 94]);
    expect(layoutOf(0, 0).visible(0, 100, 3)).toEqual([]);
  });

  it('keeps the distance between rows when rows arrive on top and the oldest go', () => {
    const layout = layoutOf(0, 50);
    const gap = layout.top(10) - layout.top(20);
    layout.sync(7, 80, false);
    expect(layout.top(10) - layout.top(20)).toBe(gap);
    expect(layout.top(79)).toBe(0);
    expect(layout.totalHeight).toBe(73 * 12);
    expect(layout.seqAt(layout.top(30))).toBe(30);
  });

  it('moves only the rows below a row measured anew', () => {
    const layout = layoutOf(0, 10);
    const above = layout.top(8);
    const below = layout.top(2);
    expect(layout.setHeight(5, 40)).toBe(true);
    expect(layout.setHeight(5, 40)).toBe(false);
    expect(layout.top(8)).toBe(above);
    expect(layout.top(2)).toBe(below + 30);
    expect(layout.setHeight(99, 40)).toBe(false); // not held
  });

  it('stays right through long streams that make it grow and reclaim dropped slots', () => {
    const layout = new RowLayout(10, 2);
    let first = 0;
    let end = 0;
    layout.sync(first, end, true);
    for (let step = 0; step < 400; step += 1) {
      end += 37;
      first = Math.max(0, end - 1500);
      layout.sync(first, end, false);
      if (step % 5 === 0) layout.setHeight(end - 3, 30);
    }
    // every fifth batch has one row 20 px taller, among the rows held
    const tall = Array.from({ length: 400 / 5 }, (_, k) => 37 * (5 * k + 1) - 3).filter(
      (seq) => seq >= first,
    ).length;
    expect(layout.totalHeight).toBe((end - first) * 12 + tall * 20);
    expect(layout.top(end - 1)).toBe(0);
    expect(layout.seqAt(layout.totalHeight - 1)).toBe(first);
  });

  it('assumes a new estimate for rows taken after it, not for rows already held', () => {
    const layout = layoutOf(0, 10);
    layout.estimateNewRows(40);
    expect(layout.totalHeight).toBe(120);
    layout.sync(0, 15, false);
    expect(layout.totalHeight).toBe(120 + 5 * 42);
    expect(layout.top(9)).toBe(5 * 42);
  });

  it('forgets the heights it knew when the list is replaced', () => {
    const layout = layoutOf(0, 10);
    layout.setHeight(3, 100);
    layout.sync(0, 10, true);
    expect(layout.totalHeight).toBe(120);
  });
});
