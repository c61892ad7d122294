/**
 * An append-only list that hands out a new value per change without copying what it holds:
 * entries live in fixed-size chunks shared by every version, so adding a batch costs the batch
 * (plus, at worst, one chunk) and dropping the oldest entries costs nothing per entry.
 *
 * Every entry has a position that never changes while it is held: its `seq`, counted from the
 * first entry the list ever held. Versions made from one another by `append` and `dropFirst`
 * share that count, which lets a reader bring what it derived from an older version up to date
 * from the difference alone (see `changesSince`).
 */
const CHUNK_SIZE = 1024;

export class LogList<T> implements Iterable<T> {
  private constructor(
    private readonly chunks: readonly T[][],
    /** Index of the first held entry within chunks[0]. */
    private readonly offset: number,
    readonly length: number,
    /** The seq of the first held entry. */
    readonly firstSeq: number,
  ) {}

  static empty<T>(): LogList<T> {
    return new LogList<T>([], 0, 0, 0);
  }

  static from<T>(items: readonly T[]): LogList<T> {
    return LogList.empty<T>().append(items);
  }

  /** The seq after the newest entry. */
  get endSeq(): number {
    return this.firstSeq + this.length;
  }

  at(index: number): T | undefined {
    if (!Number.isInteger(index) || index < 0 || index >= this.length) return undefined;
    const position = this.offset + index;
    return this.chunks[Math.floor(position / CHUNK_SIZE)][position % CHUNK_SIZE];
  }

  atSeq(seq: number): T | undefined {
    return this.at(seq - this.firstSeq);
  }

  /** This list with `items` after its newest entry. */
  append(items: readonly T[]): LogList<T> {
    if (items.length === 0) return this;
    const chunks = this.chunks.slice();
    const used = this.offset + this.length; // slots taken in the chunks, counted from chunks[0][0]
    let next = 0;
    const fill = used % CHUNK_SIZE;
    if (fill !== 0) {
      // The last chunk has room. Another version may already have written past our end: then
      // the chunk is copied, so no version ever sees an entry it was not given.
      const last = chunks.length - 1;
      let tail = chunks[last];
      if (tail.length !== fill) {
        tail = tail.slice(0, fill);
        chunks[last] = tail;
      }
      while (tail.length < CHUNK_SIZE && next < items.length) tail.push(items[next++]);
    }
    while (next < items.length) {
      const chunk = items.slice(next, next + CHUNK_SIZE);
      next += chunk.length;
      chunks.push(chunk);
    }
    return new LogList(chunks, this.offset, this.length + items.length, this.firstSeq);
  }

  /** This list without its `count` oldest entries. */
  dropFirst(count: number): LogList<T> {
    const dropped = Math.min(Math.max(0, Math.floor(count)), this.length);
    if (dropped === 0) return this;
    if (dropped === this.length) return new LogList<T>([], 0, 0, this.endSeq);
    const position = this.offset + dropped;
    const whole = Math.floor(position / CHUNK_SIZE);
    return new LogList(
      this.chunks.slice(whole),
      position % CHUNK_SIZE,
      this.length - dropped,
      this.firstSeq + dropped,
    );
  }

  /**
   * How this list differs from `older` if it was made from it by appending and dropping: the
   * seqs dropped since (`older.firstSeq` up to `dropTo`) and added since (`addFrom` up to
   * `endSeq`). Null if it was made some other way (then derive anew). A list that dropped all
   * `older` held is told apart only by its counts, and then everything counts as replaced.
   */
  changesSince(older: LogList<T>): { dropTo: number; addFrom: number } | null {
    if (this.firstSeq < older.firstSeq || this.endSeq < older.endSeq) return null;
    if (older.length > 0 && this.firstSeq < older.endSeq) {
      // Entries are distinct objects: the newest one both hold must be the same one.
      const probe = older.endSeq - 1;
      if (this.atSeq(probe) !== older.atSeq(probe)) return null;
    }
    return {
      dropTo: Math.min(this.firstSeq, older.endSeq),
      addFrom: Math.max(older.endSeq, this.firstSeq),
    };
  }

  /** The entries of seqs `from` up to `to`, oldest first. */
  sliceSeq(from: number, to: number): T[] {
    const start = Math.max(from, this.firstSeq) - this.firstSeq + this.offset;
    const end = Math.min(to, this.endSeq) - this.firstSeq + this.offset;
    const out: T[] = [];
    for (let position = start; position < end;) {
      const chunk = Math.floor(position / CHUNK_SIZE);
      const within = position % CHUNK_SIZE;
      const take = Math.min(CHUNK_SIZE - within, end - position);
      for (let i = 0; i < take; i += 1) out.push(this.chunks[chunk][within + i]);
      position += take;
    }
    return out;
  }

  toArray(): T[] {
    return this.sliceSeq(this.firstSeq, this.endSeq);
  }

  *[Symbol.iterator](): Iterator<T> {
    for (let i = 0; i < this.length; i += 1) yield this.at(i) as T;
  }
}
