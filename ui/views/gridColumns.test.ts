import { describe, expect, it } from 'vitest';
import { gridColumnCount, rowItems } from './gridColumns';

describe('grid columns', () => {
  it.each([
    // width, minimum column width, gap, columns
    [0, 400, 20, 1],
    [399, 400, 20, 1],
    [819, 400, 20, 1],
    [820, 400, 20, 2],
    [1160, 400, 20, 2],
    [1240, 400, 20, 3],
    [1239, 400, 20, 2],
    [1160, 300, 20, 3],
  ])(
    '%i px wide with %i px columns and %i px gaps holds %i columns',
    (width, min, gap, columns) => {
      expect(gridColumnCount(width, min, gap)).toBe(columns);
    },
  );

  it('cuts the items into rows of the column count, the last one short', () => {
    const items = ['a', 'b', 'c', 'd', 'e'];
    expect([0, 1, 2].map((row) => rowItems(items, 2, row))).toEqual([
      ['a', 'b'],
      ['c', 'd'],
      ['e'],
    ]);
    expect(rowItems(items, 3, 2)).toEqual([]);
  });
});
