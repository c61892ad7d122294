import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { LogList } from '../../stores/logList';
import { RowLayout } from './rowLayout';

export interface AnchoredRow<T> {
  seq: number;
  /** The key of the row's element among the drawn rows. */
  key: number;
  /** Place in the list as shown, newest first. */
  index: number;
  item: T;
  top: number;
}

interface Anchor {
  seq: number;
  offset: number;
}

interface Options {
  estimatedRowPx: number;
  gapPx: number;
  overscanRows: number;
}

/**
 * A virtual list of `rows` drawn newest first in the scrolling `panel`. Rows arriving at the top
 * do not move what the user reads: unless the view is at the very top (following the newest), the
 * row at the top of the view keeps its place on screen as rows arrive, as the oldest go and as
 * rows are measured. Drawn rows are measured through `measure`, set as the ref of each row's
 * element, which carries the row's seq as `data-seq`.
 */
export function useAnchoredRows<T>(
  rows: LogList<T>,
  panel: RefObject<HTMLElement | null>,
  { estimatedRowPx, gapPx, overscanRows }: Options,
) {
  const [, redraw] = useState(0);
  const state = useRef<{
    layout: RowLayout;
    rows: LogList<T> | null;
    scrollTop: number;
    viewHeight: number;
    heightsSum: number;
    heightsCount: number;
  } | null>(null);
  state.current ??= {
    layout: new RowLayout(estimatedRowPx, gapPx),
    rows: null,
    scrollTop: 0,
    viewHeight: 0,
    heightsSum: 0,
    heightsCount: 0,
  };
  const current = state.current;
  const { layout } = current;

  const anchor = (): Anchor | null => {
    if (current.scrollTop <= 0) return null; // following the newest row
    const seq = layout.seqAt(current.scrollTop);
    return seq === undefined ? null : { seq, offset: current.scrollTop - layout.top(seq) };
  };
  const restore = (held: Anchor | null, first: number) => {
    if (held && held.seq >= first)
      current.scrollTop = Math.max(0, layout.top(held.seq) + held.offset);
  };

  if (current.rows !== rows) {
    const held = anchor();
    const continued = current.rows !== null && rows.changesSince(current.rows) !== null;
    layout.sync(rows.firstSeq, rows.endSeq, !continued);
    if (continued) restore(held, rows.firstSeq);
    current.rows = rows;
  }

  // Each drawn row's element, with the seq it held when last measured: an element kept for
  // another row (see `key`) is measured again.
  const slots = useRef(new Map<HTMLElement, number>());
  const measure = useCallback((element: HTMLElement | null) => {
    if (element) slots.current.set(element, Number.NaN);
  }, []);

  // After each draw: take in the drawn rows' heights, keep the anchor, and put the panel's
  // scroll where the draw assumed it.
  useLayoutEffect(() => {
    const element = panel.current;
    if (!element) return;
    const held = anchor();
    let changed = false;
    for (const [row, measuredSeq] of slots.current) {
      if (!row.isConnected) {
        slots.current.delete(row);
        continue;
      }
      const seq = Number(row.dataset.seq);
      const height = seq === measuredSeq ? 0 : row.offsetHeight;
      if (height > 0) {
        slots.current.set(row, seq);
        changed = layout.setHeight(seq, height) || changed;
        current.heightsSum += height;
        current.heightsCount += 1;
      }
    }
    // Rows yet to come are assumed as tall as those seen so far: a draw that assumed well needs
    // no second pass to fill the view.
    if (current.heightsCount > 0) layout.estimateNewRows(current.heightsSum / current.heightsCount);
    if (changed) restore(held, current.rows?.firstSeq ?? 0);
    if (element.scrollTop !== current.scrollTop) element.scrollTop = current.scrollTop;
    const viewHeight = element.clientHeight;
    if (changed || viewHeight !== current.viewHeight) {
      current.viewHeight = viewHeight;
      redraw((n) => n + 1);
    }
  });

  const onScroll = useCallback(() => {
    const element = panel.current;
    if (!element || element.scrollTop === state.current!.scrollTop) return;
    state.current!.scrollTop = element.scrollTop;
    redraw((n) => n + 1);
  }, [panel]);

  const seqs = layout.visible(current.scrollTop, current.viewHeight, overscanRows);
  const drawn: AnchoredRow<T>[] = seqs.map((seq) => ({
    seq,
    // Consecutive rows have distinct keys, and while as many rows are drawn a row keeps its key
    // and a row coming into view takes the key (and the element) of one leaving: arrivals while
    // the view follows the newest rewrite the drawn elements instead of replacing them.
    key: seq % seqs.length,
    index: rows.endSeq - 1 - seq,
    item: rows.atSeq(seq) as T,
    top: layout.top(seq),
  }));

  return { drawn, totalHeight: layout.totalHeight, measure, onScroll };
}
