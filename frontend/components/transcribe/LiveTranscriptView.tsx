"use client";

import { Mic } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { useT } from "@/lib/i18n";
import { recordingStore, type TranscriptLine } from "@/lib/recording/store";
import { groupLines, minutesSeconds } from "@/lib/recording/transcript";
import { useStore } from "@/lib/store";
import { cn } from "@/lib/ui/cn";

type LineGroup = ReturnType<typeof groupLines>[number];

/** What the translations under the lines depend on. */
export interface TranslationsShown {
  enabled: boolean;
  translations: Record<number, string>;
  partials: Record<number, string>;
}

function Translation({ line, shown }: { line: TranscriptLine; shown: TranslationsShown }) {
  if (!shown.enabled) return null;
  const final = shown.translations[line.sequence_id];
  const partial = shown.partials[line.sequence_id];
  if (final !== undefined) {
    return <div className={cn("mt-0.5 border-l-2 border-blue-400 pl-2 text-sm text-blue-600", line.is_partial && "italic opacity-70")}>{final}</div>;
  }
  if (partial) return <div className="mt-0.5 text-sm italic text-blue-400">{partial}</div>;
  return null;
}

export interface GroupViewProps {
  group: LineGroup;
  /** When the paragraph started (ms since the epoch), if known. */
  start: number | undefined;
  shown: TranslationsShown;
}

/**
 * True when a group draws the same for both: the same line objects (the store replaces only
 * the line that changed), the same start and the same translations of its own lines. Then a
 * new line or an interim update redraws only the group it touches, not the whole transcript.
 */
export function sameGroupView(a: GroupViewProps, b: GroupViewProps): boolean {
  if (a.group.paragraph !== b.group.paragraph || a.start !== b.start || a.shown.enabled !== b.shown.enabled) return false;
  const lines = a.group.lines;
  if (lines.length !== b.group.lines.length) return false;
  for (let i = 0; i < lines.length; i++) {
    const seq = lines[i].sequence_id;
    if (lines[i] !== b.group.lines[i]) return false;
    if (a.shown.enabled && (a.shown.translations[seq] !== b.shown.translations[seq] || a.shown.partials[seq] !== b.shown.partials[seq])) return false;
  }
  return true;
}

/** True when one line of a paragraph draws the same: the same line object and its own translations. */
function sameLineView(a: { line: TranscriptLine; shown: TranslationsShown }, b: { line: TranscriptLine; shown: TranslationsShown }): boolean {
  if (a.line !== b.line || a.shown.enabled !== b.shown.enabled) return false;
  const seq = a.line.sequence_id;
  return !a.shown.enabled || (a.shown.translations[seq] === b.shown.translations[seq] && a.shown.partials[seq] === b.shown.partials[seq]);
}

// The transcript is drawn in blocks of lines (and of settled groups). A full block, which no new
// line can join, is left out of layout and painting while it is off screen (globals.css): the
// web view then keeps far less per line, and an hour of lines costs about what ten minutes do.
// A block stays in the document, so the whole transcript still scrolls, selects and copies.
const LINES_PER_BLOCK = 16;
const GROUPS_PER_BLOCK = 8;

function chunksOf<T>(items: readonly T[], size: number): T[][] {
  const chunks: T[][] = [];
  for (let i = 0; i < items.length; i += size) chunks.push(items.slice(i, i + size));
  return chunks;
}

const blockClass = (length: number, size: number) => (length === size ? "transcript-block transcript-block-full" : "transcript-block");

// A paragraph's lines are drawn one by one so that an interim update redraws only the open line.
const ParagraphLine = memo(function ParagraphLine({ line, shown }: { line: TranscriptLine; shown: TranslationsShown }) {
  return (
    <div data-testid="line">
      <span className={line.is_partial ? "italic text-muted-foreground" : ""}>{line.text}</span>
      <Translation line={line} shown={shown} />
    </div>
  );
}, sameLineView);

const TranscriptGroup = memo(function TranscriptGroup({ group, start, shown }: GroupViewProps) {
  const first = group.lines[0];
  if (group.paragraph !== null) {
    return (
      <div className="mb-3" data-testid="paragraph">
        <div className="text-xs text-muted-foreground/70">
          {start !== undefined ? new Date(start).toLocaleTimeString() : minutesSeconds(first.audio_start_time)}
        </div>
        {chunksOf(group.lines, LINES_PER_BLOCK).map((lines) => (
          <div key={lines[0].id} className={blockClass(lines.length, LINES_PER_BLOCK)}>
            {lines.map((line) => (
              <ParagraphLine key={line.id} line={line} shown={shown} />
            ))}
          </div>
        ))}
      </div>
    );
  }
  return (
    <div className="mb-2 flex gap-3" data-testid="line">
      {!first.is_partial && (
        <span className="min-w-[50px] text-right font-mono text-xs text-muted-foreground/60">{minutesSeconds(first.audio_start_time)}</span>
      )}
      <div>
        <span className={first.is_partial ? "italic text-muted-foreground" : ""}>{first.text}</span>
        <Translation line={first} shown={shown} />
      </div>
    </div>
  );
}, sameGroupView);

const sameLines = (a: LineGroup, b: LineGroup) =>
  a.paragraph === b.paragraph && a.lines.length === b.lines.length && a.lines.every((line, i) => line === b.lines[i]);

/**
 * The groups split into the settled ones, which an update of the open line cannot change, and
 * the last, open group. The settled list keeps the reference of `previous` while its groups
 * hold the same lines, so the view need not walk the whole transcript for each interim text.
 */
export function splitOpenGroup(groups: LineGroup[], previous: LineGroup[] = []): { settled: LineGroup[]; open: LineGroup | undefined } {
  const settled = groups.slice(0, -1);
  const kept = previous.length === settled.length && settled.every((g, i) => sameLines(g, previous[i]));
  return { settled: kept ? previous : settled, open: groups[groups.length - 1] };
}

interface SettledViewProps {
  groups: LineGroup[];
  starts: Record<string, number>;
  shown: TranslationsShown;
}

/** True when a block of groups draws the same: its groups, their starts and their own translations. */
export function sameSettledView(a: SettledViewProps, b: SettledViewProps): boolean {
  if (a.groups !== b.groups || a.shown.enabled !== b.shown.enabled) return false;
  for (const group of a.groups) {
    if (group.paragraph !== null && a.starts[group.paragraph] !== b.starts[group.paragraph]) return false;
    if (!a.shown.enabled) continue;
    for (const line of group.lines) {
      const seq = line.sequence_id;
      if (a.shown.translations[seq] !== b.shown.translations[seq] || a.shown.partials[seq] !== b.shown.partials[seq]) return false;
    }
  }
  return true;
}

const groupStart = (group: LineGroup, starts: Record<string, number>) => (group.paragraph !== null ? starts[group.paragraph] : undefined);

// Settled blocks keep their group list while nothing in them changes, so an interim update
// passes them by; the last block, which holds the open group, is redrawn group by group.
const GroupBlock = memo(function GroupBlock({ groups, starts, shown }: SettledViewProps) {
  return (
    <div className={blockClass(groups.length, GROUPS_PER_BLOCK)}>
      {groups.map((group) => (
        <TranscriptGroup key={group.lines[0].id} group={group} start={groupStart(group, starts)} shown={shown} />
      ))}
    </div>
  );
}, sameSettledView);

/**
 * The blocks of the view: the settled groups in blocks (the lists kept while the settled
 * groups are), the open group joining the last block while it has room. A group thus stays in
 * its block when it settles, and keeps its elements and the sizes the view remembers of them.
 */
export function groupBlocks(settledBlocks: LineGroup[][], open: LineGroup | undefined): LineGroup[][] {
  if (!open) return settledBlocks;
  const last = settledBlocks[settledBlocks.length - 1];
  if (last && last.length < GROUPS_PER_BLOCK) return [...settledBlocks.slice(0, -1), [...last, open]];
  return [...settledBlocks, [open]];
}

export function LiveTranscriptView() {
  const t = useT();
  const transcripts = useStore(recordingStore, (s) => s.transcripts);
  const starts = useStore(recordingStore, (s) => s.paragraphStarts);
  const speaking = useStore(recordingStore, (s) => s.vadSpeaking);
  const translations = useStore(recordingStore, (s) => s.translations);
  const partials = useStore(recordingStore, (s) => s.partialTranslations);
  const enabled = useStore(recordingStore, (s) => s.translateEnabled);
  const settledBefore = useRef<LineGroup[]>([]);
  const { settled, open } = useMemo(() => splitOpenGroup(groupLines(transcripts), settledBefore.current), [transcripts]);
  const settledBlocks = useMemo(() => chunksOf(settled, GROUPS_PER_BLOCK), [settled]);
  const blocks = useMemo(() => groupBlocks(settledBlocks, open), [settledBlocks, open]);
  const shown = useMemo(() => ({ enabled, translations, partials }), [enabled, translations, partials]);
  const box = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  // Whether the view stands at its bottom as the last change left it, until the user scrolls away.
  const pinned = useRef(true);
  useLayoutEffect(() => {
    settledBefore.current = settled;
  }, [settled]);
  useLayoutEffect(() => {
    if (!box.current) return;
    box.current.scrollTop = box.current.scrollHeight;
    pinned.current = true;
  }, [transcripts, translations, partials, speaking]);
  const shownList = transcripts.length > 0;
  useEffect(() => {
    const view = box.current;
    const inner = content.current;
    if (!view || !inner) return;
    // A block drawn for the first time, or left out again, changes the height after the scroll
    // above: the view goes back to its bottom unless the user has scrolled away meanwhile.
    const follow = () => {
      pinned.current = view.scrollHeight - view.scrollTop - view.clientHeight <= 2;
    };
    const resized = new ResizeObserver(() => {
      if (pinned.current) view.scrollTop = view.scrollHeight;
    });
    view.addEventListener("scroll", follow, { passive: true });
    resized.observe(inner);
    return () => {
      view.removeEventListener("scroll", follow);
      resized.disconnect();
    };
  }, [shownList]);

  if (transcripts.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-center text-muted-foreground">
        {speaking ? (
          <>
            <span className="h-3 w-3 animate-pulse rounded-full bg-blue-500" />
            <p className="font-medium">{t.recRecognizing}</p>
            <p className="text-xs">{t.recRecognizingHint}</p>
          </>
        ) : (
          <>
            <Mic className="h-8 w-8" />
            <p className="font-medium">{t.emptyTitle}</p>
            <p className="text-xs">{t.emptyHint}</p>
          </>
        )}
      </div>
    );
  }
  return (
    <div ref={box} className="custom-scrollbar h-full overflow-y-auto pr-2 [overflow-anchor:none]" data-testid="live-transcript">
      <div ref={content}>
        {blocks.map((groups) => (
          <GroupBlock key={groups[0].lines[0].id} groups={groups} starts={starts} shown={shown} />
        ))}
        {speaking && (
          <div className="flex items-center gap-2 text-xs italic text-muted-foreground">
            <span className="h-2 w-2 animate-pulse rounded-full bg-blue-500" />
            {t.recRecognizing}
          </div>
        )}
      </div>
    </div>
  );
}
