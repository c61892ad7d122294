import { describe, expect, it } from 'vitest';
import { LogList } from './logList';

const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);

describe('LogList', () => {
  it.each([
    ['within one chunk', [3, 4, 5]],
    ['filling a chunk exactly', [1000, 24]],
    ['across several chunks', [1500, 1, 3000]],
    ['one at a time past a chunk', Array.from({ length: 1030 }, () => 1)],
  ])('holds what was appended, in order: %s', (_, batches) => {
    let list = LogList.empty<number>();
    let next = 0;
    for (const size of batches) {
      list = list.append(range(next, next + size));
      next += size;
    }
    expect(list.length).toBe(next);
    expect(list.toArray()).toEqual(range(0, next));
    expect([...list]).toEqual(range(0, next));
    expect(list.at(next - 1)).toBe(next - 1);
    expect(list.at(next)).toBeUndefined();
    expect(list.at(-1)).toBeUndefined();
  });

  it('leaves every earlier version as it was, also when two are appended to', () => {
    const base = LogList.from(range(0, 1020));
    const left = base.append(range(1020, 1030));
    const right = base.append([-1, -2]);
    expect(base.toArray()).toEqual(range(0, 1020));
    expect(left.toArray()).toEqual(range(0, 1030));
    expect(right.toArray()).toEqual([...range(0, 1020), -1, -2]);
    expect(left.append([7]).at(1030)).toBe(7);
    expect(left.length).toBe(1030);
  });

  it.each([
    ['a few', 3],
    ['a whole chunk and more', 1500],
    ['all but one', 2999],
    ['everything', 3000],
    ['more than it holds', 5000],
  ])('drops its oldest entries, keeping their seqs: %s', (_, count) => {
    const list = LogList.from(range(0, 3000));
    const dropped = list.dropFirst(count);
    const gone = Math.min(count, 3000);
    expect(dropped.toArray()).toEqual(range(gone, 3000));
    expect(dropped.firstSeq).toBe(gone);
    expect(dropped.endSeq).toBe(3000);
    expect(dropped.atSeq(2999)).toBe(gone < 3000 ? 2999 : undefined);
    expect(dropped.append([3000]).atSeq(3000)).toBe(3000);
    expect(list.length).toBe(3000);
  });

  it('tells what came and went since an earlier version', () => {
    const older = LogList.from(range(0, 10));
    const newer = older.append(range(10, 15)).dropFirst(4);
    expect(newer.changesSince(older)).toEqual({ dropTo: 4, addFrom: 10 });
    expect(older.changesSince(older)).toEqual({ dropTo: 0, addFrom: 10 });
    // everything older held is gone
    expect(older.append(range(10, 30)).dropFirst(25).changesSince(older)).toEqual({
      dropTo: 10,
      addFrom: 25,
    });
  });

  it.each([
    ['a list made anew with equal entries', () => LogList.from(objects(0, 12))],
    [
      'a list that lost entries at its end',
      (older: LogList<{ n: number }>) => LogList.from(older.toArray().slice(0, 8)),
    ],
    ['a list with other entries', () => LogList.from(objects(100, 112))],
  ])('tells no changes from %s', (_, make) => {
    const older = LogList.from(objects(0, 10)).append(objects(10, 12));
    expect(make(older).changesSince(older)).toBeNull();
  });
});

const objects = (from: number, to: number) => range(from, to).map((n) => ({ n }));
