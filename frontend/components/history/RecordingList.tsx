"use client";

import { FolderOpen, X } from "lucide-react";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { fill, useT, type Texts } from "@/lib/i18n";
import type { HistoryFormat, Recording } from "@/lib/history/format";
import { assignRowSlots, type DrawnRow } from "@/lib/history/row-slots";
import { Badge } from "@/lib/ui/badge";
import { Button } from "@/lib/ui/button";
import { LightCheckbox } from "@/lib/ui/checkbox";
import { cn } from "@/lib/ui/cn";

export function RecordingList({ recordings, loading = false, selectedId, onSelect, ticked, onTick, onClearTicked, onMerge, onOpenFolder, format, footer }: {
  recordings: Recording[];
  /** The list has not been answered yet: neither a count nor the empty state is known. */
  loading?: boolean;
  selectedId: string | null;
  onSelect(id: string): void;
  ticked: string[];
  onTick(id: string): void;
  onClearTicked(): void;
  onMerge(): void;
  onOpenFolder(id: string): void;
  format: HistoryFormat;
  footer?: ReactNode;
}) {
  const t = useT();
  const anyTicked = ticked.length > 0;
  const tickedSet = useMemo(() => new Set(ticked), [ticked]);
  const scroller = useRef<HTMLDivElement>(null);
  // The row that holds focus stays mounted while it scrolls out of view, so Tab and Enter keep
  // working on it; so does the selected one.
  const [focusedIndex, setFocusedIndex] = useState(-1);
  const selectedIndex = useMemo(
    () => (selectedId === null ? -1 : recordings.findIndex((r) => r.id === selectedId)),
    [recordings, selectedId],
  );
  const rangeExtractor = useCallback((range: Range) => {
    const shown = defaultRangeExtractor(range);
    for (const keep of [focusedIndex, selectedIndex]) if (keep >= 0 && keep < range.count && !shown.includes(keep)) shown.push(keep);
    return shown.sort((a, b) => a - b);
  }, [focusedIndex, selectedIndex]);
  // A new key function makes the virtualiser lay out every row again: keep it per list.
  const rowKey = useCallback((index: number) => recordings[index]?.id ?? index, [recordings]);
  // Only the rows in view (and a few beyond) are in the document: a history of tens of
  // thousands of recordings costs what one screenful costs.
  const rows = useVirtualizer({
    count: recordings.length,
    getScrollElement: () => scroller.current,
    // Every row is drawn ROW_HEIGHT high, so none is measured: a jump mounts its rows without
    // reading their layout back or observing their size.
    estimateSize: () => ROW_HEIGHT,
    getItemKey: rowKey,
    // A jump while scrolling fills every drawn row anew; each row beyond the view costs that
    // frame its script, style, layout and paint, so only one is kept on either side.
    overscan: 1,
    rangeExtractor,
  });
  const items = rows.getVirtualItems();
  const drawn = useRowSlots(items.map((v) => recordings[v.index].id));
  return (
    <div className="flex h-full min-h-0 w-[260px] shrink-0 flex-col rounded-lg border bg-background" data-testid="recording-list">
      <div className="border-b px-3 py-2 text-xs text-muted-foreground">
        {loading ? t.histListLoading : fill(recordings.length === 1 ? t.histListCountOne : t.histListCount, { count: recordings.length })}
      </div>
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto" style={{ contain: "strict" }} data-testid="recording-rows">
        {loading ? (
          <div className="flex h-full items-center justify-center p-4 text-sm text-muted-foreground" role="status" data-testid="recordings-loading">
            {t.histListLoading}
          </div>
        ) : recordings.length === 0 ? (
          <div className="flex h-full flex-col items-center justify-center gap-1 p-4 text-center">
            <div className="text-sm font-medium">{t.histListEmptyTitle}</div>
            <div className="text-xs text-muted-foreground">{t.histListEmptyHint}</div>
          </div>
        ) : (
          <div
            className="relative w-full"
            style={{ height: rows.getTotalSize() }}
            onFocus={(e) => {
              const at = rowIndexOf(e.target);
              if (at !== null) setFocusedIndex(at);
            }}
            onBlur={(e) => {
              if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusedIndex(-1);
            }}
          >
            {items.map((v, i) => {
              const r = recordings[v.index];
              return (
                <Row
                  key={drawn[i].slot}
                  index={v.index}
                  top={v.start}
                  r={r}
                  t={t}
                  last={v.index === recordings.length - 1}
                  selected={r.id === selectedId}
                  ticked={tickedSet.has(r.id)}
                  anyTicked={anyTicked}
                  onSelect={onSelect}
                  onTick={onTick}
                  onOpenFolder={onOpenFolder}
                  when={format.formatCreatedAt(r.created_at)}
                />
              );
            })}
          </div>
        )}
      </div>
      {anyTicked && (
        <div className="flex items-center gap-2 border-t px-2 py-2">
          <span title={ticked.length < 2 ? t.histMergeNeedTwo : undefined} className="flex-1">
            <Button size="sm" className="w-full" disabled={ticked.length < 2} onClick={onMerge}>
              {fill(t.histMergeSelected, { n: ticked.length })}
            </Button>
          </span>
          <Button size="icon" variant="ghost" className="h-8 w-8" title={t.histMergeClear} aria-label={t.histMergeClear} onClick={onClearTicked}>
            <X />
          </Button>
        </div>
      )}
      {footer && <div className="border-t p-2">{footer}</div>}
    </div>
  );
}

/**
 * The element key of each row drawn: a row keeps its element while it stays drawn and a row
 * coming into view reuses one that left (see assignRowSlots), so a jump while scrolling fills
 * the same elements with other recordings. Counted from what the document holds, the last
 * committed rows.
 */
function useRowSlots(ids: string[]): DrawnRow[] {
  const committed = useRef<DrawnRow[]>([]);
  const slots = useRef(0);
  const drawn = assignRowSlots(committed.current, ids, () => slots.current++);
  useLayoutEffect(() => {
    committed.current = drawn;
  });
  return drawn;
}

// A row's height: its padding, a title line, a date line and its bottom border.
const ROW_HEIGHT = 53;

function rowIndexOf(target: EventTarget): number | null {
  const holder = (target as HTMLElement).closest?.("[data-index]");
  const at = holder ? Number(holder.getAttribute("data-index")) : NaN;
  return Number.isInteger(at) ? at : null;
}

const Row = memo(function Row({ index, top, r, t, last, selected, ticked, anyTicked, onSelect, onTick, onOpenFolder, when }: {
  index: number;
  /** Where the row starts in the list. */
  top: number;
  r: Recording;
  t: Texts;
  last: boolean;
  selected: boolean;
  ticked: boolean;
  anyTicked: boolean;
  onSelect(id: string): void;
  onTick(id: string): void;
  onOpenFolder(id: string): void;
  when: string;
}) {
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="recording-row"
      data-id={r.id}
      data-index={index}
      aria-pressed={selected}
      onClick={() => onSelect(r.id)}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onSelect(r.id);
        }
      }}
      // The row is its own positioned box of a fixed size: its content is laid out apart from
      // the list's, and a jump moves one element per row.
      style={{ transform: `translateY(${top}px)`, height: ROW_HEIGHT, contain: "strict" }}
      className={cn(
        "group absolute left-0 top-0 flex w-full cursor-pointer items-center gap-2 border-b px-3 py-2 text-left outline-none hover:bg-accent focus-visible:ring-1 focus-visible:ring-ring",
        last && "border-b-0",
        selected && "bg-primary/10 hover:bg-primary/10",
      )}
    >
      <span onClick={(e) => e.stopPropagation()} className={cn(!ticked && !anyTicked && "opacity-0 group-hover:opacity-100 focus-within:opacity-100")}>
        <LightCheckbox aria-label={t.histMerge} checked={ticked} onCheckedChange={() => onTick(r.id)} />
      </span>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium">{r.title}</div>
        <div className="flex items-center gap-1 text-xs text-muted-foreground">
          <span>{when}</span>
          {!r.folder_path && <Badge variant="warning" className="px-1 py-0 text-[10px]">{t.histFileMissing}</Badge>}
        </div>
      </div>
      {r.folder_path && (
        <button
          type="button"
          title={t.histOpenFolder}
          aria-label={t.histOpenFolder}
          className="rounded p-1 opacity-0 hover:bg-background focus-visible:opacity-100 group-hover:opacity-100"
          onClick={(e) => {
            e.stopPropagation();
            onOpenFolder(r.id);
          }}
        >
          <FolderOpen className="h-4 w-4" />
        </button>
      )}
    </div>
  );
});
