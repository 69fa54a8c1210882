"use client";

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { rowOffsets, updateHeights, visibleWindow } from "@/lib/history/virtual-rows";

/** Height a row is taken to have until it has been drawn once. */
const ESTIMATED_ROW_PX = 28;
/** Rows drawn above and below the visible part, so a quick scroll finds them ready. */
const OVERSCAN_PX = 600;

/**
 * Draws only the rows in view of `scroller` (and a margin around them); the rest of the list
 * is empty space of the height the rows had when they were last drawn, or of an estimate.
 */
export function SegmentList<T>({ items, keyOf, renderRow, scroller }: {
  items: readonly T[];
  keyOf(item: T): string;
  renderRow(item: T, index: number): ReactNode;
  scroller: RefObject<HTMLElement | null>;
}) {
  const list = useRef<HTMLDivElement | null>(null);
  const heights = useRef<Float64Array>(new Float64Array(0));
  const offsets = useRef<Float64Array>(new Float64Array(1));
  const [view, setView] = useState({ top: 0, height: 800 });
  const [, setMeasured] = useState(0);

  // A new list starts from estimates; rows already measured keep their height when only the
  // list's length changed at its end.
  if (heights.current.length !== items.length) {
    const next = new Float64Array(items.length).fill(ESTIMATED_ROW_PX);
    next.set(heights.current.subarray(0, Math.min(heights.current.length, items.length)));
    heights.current = next;
    offsets.current = rowOffsets(next);
  }

  const readView = useCallback(() => {
    const box = scroller.current;
    const own = list.current;
    if (!box || !own) return;
    const top = own.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
    setView((v) => {
      const next = { top: box.scrollTop - top, height: box.clientHeight };
      return v.top === next.top && v.height === next.height ? v : next;
    });
  }, [scroller]);

  useEffect(() => {
    const box = scroller.current;
    if (!box) return;
    readView();
    box.addEventListener("scroll", readView, { passive: true });
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(readView);
    resized?.observe(box);
    return () => {
      box.removeEventListener("scroll", readView);
      resized?.disconnect();
    };
  }, [scroller, readView]);

  const [from, to] = visibleWindow(offsets.current, view.top - OVERSCAN_PX, view.top + view.height + OVERSCAN_PX);

  // Drawn rows report their real height; a change moves the rows below them.
  useLayoutEffect(() => {
    const own = list.current;
    if (!own) return;
    const drawn: Array<[number, number]> = [];
    for (const el of Array.from(own.children)) {
      const index = Number((el as HTMLElement).dataset.row);
      if (Number.isInteger(index)) drawn.push([index, (el as HTMLElement).getBoundingClientRect().height]);
    }
    if (updateHeights(heights.current, drawn)) {
      offsets.current = rowOffsets(heights.current);
      setMeasured((n) => n + 1);
    }
  });

  const total = offsets.current[items.length];
  const before = offsets.current[from];
  const after = total - offsets.current[to];
  const rows: ReactNode[] = [];
  for (let i = from; i < to; i++) {
    rows.push(
      <div key={keyOf(items[i])} data-row={i}>
        {renderRow(items[i], i)}
      </div>,
    );
  }
  return (
    <div ref={list} data-testid="segment-list" data-rows={items.length}>
      <div aria-hidden style={{ height: before }} />
      {rows}
      <div aria-hidden style={{ height: after }} />
    </div>
  );
}
