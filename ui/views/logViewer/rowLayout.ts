/**
 * Where each row of a newest-first list sits, for a list that grows at the top and loses its
 * oldest rows at the bottom. Rows are known by their seq (see LogList), which never changes, and
 * heights are summed from the oldest row up: rows arriving at the top add to the sums without
 * touching those below, and a row measured anew changes only the sums of the rows above it. No
 * change costs a pass over every row; finding a row at a height is a binary search.
 */
export class RowLayout {
  private base = 0; // the seq of slot 0 of the arrays
  private first = 0;
  private end = 0;
  private sizes = new Float64Array(1024);
  // sums[k]: the height of slots 0..k-1; valid up to `validSums`
  private sums = new Float64Array(1025);
  private validSums = 0;

  constructor(
    private estimate: number,
    private readonly gap: number,
  ) {}

  /** The height assumed for rows taken from now on, until they are measured. */
  estimateNewRows(height: number): void {
    this.estimate = height;
  }

  /** Takes the rows seq `first` up to `end`; `fresh` forgets every height known so far. */
  sync(first: number, end: number, fresh: boolean): void {
    if (fresh || first < this.first || end < this.end || first > this.end) {
      this.base = first;
      this.first = first;
      this.end = first;
      this.validSums = 0;
    }
    this.first = Math.max(this.first, first);
    if (this.first - this.base > this.sizes.length / 2) this.compact();
    const needed = end - this.base;
    if (needed > this.sizes.length) this.grow(needed);
    this.sizes.fill(this.estimate + this.gap, this.end - this.base, needed);
    this.validSums = Math.min(this.validSums, this.end - this.base);
    this.end = end;
  }

  /** Records a row's drawn height; answers whether it differs from what was assumed. */
  setHeight(seq: number, height: number): boolean {
    if (seq < this.first || seq >= this.end) return false;
    const slot = seq - this.base;
    const size = height + this.gap;
    if (this.sizes[slot] === size) return false;
    this.sizes[slot] = size;
    this.validSums = Math.min(this.validSums, slot);
    return true;
  }

  get totalHeight(): number {
    return this.sumTo(this.end) - this.sumTo(this.first);
  }

  /** The distance of the row's top from the top of the list (the newest row's top is 0). */
  top(seq: number): number {
    return this.sumTo(this.end) - this.sumTo(seq + 1);
  }

  /** The row whose box holds the height `y` (clamped to the rows held); undefined if none. */
  seqAt(y: number): number | undefined {
    if (this.end === this.first) return undefined;
    const fromOldest = this.sumTo(this.end) - Math.max(0, y);
    // the newest seq whose sum up to it lies below `fromOldest`
    let low = this.first;
    let high = this.end - 1;
    while (low < high) {
      const middle = Math.ceil((low + high) / 2);
      if (this.sumTo(middle) < fromOldest) low = middle;
      else high = middle - 1;
    }
    return low;
  }

  /** The seqs to draw for a view of `viewHeight` from `scrollTop`, newest first. */
  visible(scrollTop: number, viewHeight: number, overscan: number): number[] {
    const newest = this.seqAt(scrollTop);
    const oldest = this.seqAt(scrollTop + Math.max(0, viewHeight));
    if (newest === undefined || oldest === undefined) return [];
    const seqs: number[] = [];
    const from = Math.min(this.end - 1, newest + overscan);
    const to = Math.max(this.first, oldest - overscan);
    for (let seq = from; seq >= to; seq -= 1) seqs.push(seq);
    return seqs;
  }

  private sumTo(seq: number): number {
    const slot = seq - this.base;
    if (slot > this.validSums) {
      for (let k = this.validSums; k < slot; k += 1)
        this.sums[k + 1] = this.sums[k] + this.sizes[k];
      this.validSums = slot;
    }
    return this.sums[slot];
  }

  private grow(needed: number): void {
    let capacity = this.sizes.length;
    while (capacity < needed) capacity *= 2;
    const sizes = new Float64Array(capacity);
    sizes.set(this.sizes.subarray(0, this.end - this.base));
    const sums = new Float64Array(capacity + 1);
    sums.set(this.sums.subarray(0, this.validSums + 1));
    this.sizes = sizes;
    this.sums = sums;
  }

  // Moves the held rows to the start of the arrays, so rows dropped long ago free their slots.
  private compact(): void {
    const shift = this.first - this.base;
    this.sizes.copyWithin(0, shift, this.end - this.base);
    const valid = Math.max(0, this.validSums - shift);
    const offset = this.sums[shift] ?? 0;
    if (this.validSums >= shift) {
      for (let k = 0; k <= valid; k += 1) this.sums[k] = this.sums[k + shift] - offset;
    } else {
      this.sums[0] = 0;
    }
    this.validSums = valid;
    this.base = this.first;
  }
}
