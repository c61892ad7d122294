/**
 * How many columns `repeat(auto-fill, minmax(min, 1fr))` makes in a grid this wide: as many
 * minimum-width tracks as fit with their gaps, and one when even one does not fit.
 */
export function gridColumnCount(width: number, minColumnWidth: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (minColumnWidth + gap)));
}

/** The items of each row, in order, for a grid of that many columns. */
export function rowItems<T>(items: readonly T[], columns: number, row: number): T[] {
  return items.slice(row * columns, (row + 1) * columns);
}
