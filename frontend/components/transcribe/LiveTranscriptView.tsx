"use client";

import { Mic } from "lucide-react";
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useT } from "@/lib/i18n";
import { recordingStore, type TranscriptLine } from "@/lib/recording/store";
import { clockTime, groupLines, minutesSeconds } from "@/lib/recording/transcript";
import { useShownStore } from "@/lib/frame/page-shown";
import { cn } from "@/lib/ui/cn";
import { chunkGroups, drawnChunks, sameLines, type LineGroup, type TranscriptChunk } from "./transcript-chunks";

/** What the translations under the lines depend on. */
export interface TranslationsShown {
  enabled: boolean;
  translations: Record<number, string>;
  partials: Record<number, string>;
}

/** The translation drawn under a line, or null; called in place, so a line holds no component of its own for it. */
function translationOf(line: TranscriptLine, shown: TranslationsShown) {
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

// A partial line's text; a final line's text has no class attribute at all, one thing less per line.
const PARTIAL_TEXT = "italic text-muted-foreground";

// A paragraph's lines are drawn one by one so that an interim update redraws only the open line.
const ParagraphLine = memo(function ParagraphLine({ line, shown }: { line: TranscriptLine; shown: TranslationsShown }) {
  return (
    <div data-testid="line">
      <span className={line.is_partial ? PARTIAL_TEXT : undefined}>{line.text}</span>
      {translationOf(line, shown)}
    </div>
  );
}, sameLineView);

const TranscriptGroup = memo(function TranscriptGroup({ group, start, shown }: GroupViewProps) {
  const first = group.lines[0];
  if (group.paragraph !== null) {
    return (
      <div className="mb-3" data-testid="paragraph">
        <div className="text-xs text-muted-foreground/70">
          {start !== undefined ? clockTime(start) : minutesSeconds(first.audio_start_time)}
        </div>
        {group.lines.map((line) => (
          <ParagraphLine key={line.id} line={line} shown={shown} />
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
        <span className={first.is_partial ? PARTIAL_TEXT : undefined}>{first.text}</span>
        {translationOf(first, shown)}
      </div>
    </div>
  );
}, sameGroupView);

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

/** True when the settled groups draw the same: their lines, their starts and their own translations. */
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

interface SettledChunkProps extends SettledViewProps {
  chunkKey: string;
  /** Where the chunk's height goes, by its key, whenever it changes while it is drawn. */
  heights: Map<string, number>;
}

const SettledChunk = memo(function SettledChunk({ groups, starts, shown, chunkKey, heights }: SettledChunkProps) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => heights.set(chunkKey, el.getBoundingClientRect().height);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [chunkKey, heights]);
  // A block of its own, so that its last line's margin counts in its height as in a spacer's.
  return (
    <div ref={ref} className="flow-root">
      {groups.map((group) => (
        <TranscriptGroup key={group.lines[0].id} group={group} start={groupStart(group, starts)} shown={shown} />
      ))}
    </div>
  );
}, sameSettledView);

const sameFlags = (a: boolean[], b: boolean[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export function LiveTranscriptView() {
  const t = useT();
  // Hidden, the view is neither drawn nor laid out; shown again, it draws every line at once.
  const transcripts = useShownStore(recordingStore, (s) => s.transcripts);
  const starts = useShownStore(recordingStore, (s) => s.paragraphStarts);
  const speaking = useShownStore(recordingStore, (s) => s.vadSpeaking);
  const translations = useShownStore(recordingStore, (s) => s.translations);
  const partials = useShownStore(recordingStore, (s) => s.partialTranslations);
  const enabled = useShownStore(recordingStore, (s) => s.translateEnabled);
  const settledBefore = useRef<LineGroup[]>([]);
  const { settled, open } = useMemo(() => splitOpenGroup(groupLines(transcripts), settledBefore.current), [transcripts]);
  const chunksBefore = useRef<TranscriptChunk[]>([]);
  const chunks = useMemo(() => chunkGroups(settled, chunksBefore.current), [settled]);
  const shown = useMemo(() => ({ enabled, translations, partials }), [enabled, translations, partials]);
  const box = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>()).current;
  // Where the view stood when the drawn chunks were last chosen.
  const [view, setView] = useState({ top: 0, height: 0 });
  const drawn = drawnChunks(chunks, heights, view.top, view.height);
  const drawnNow = useRef(drawn);
  drawnNow.current = drawn;
  // Chooses the drawn chunks again when the view's position or the measured heights call for others.
  const follow = useCallback(() => {
    const el = box.current;
    if (!el) return;
    if (!sameFlags(drawnChunks(chunksBefore.current, heights, el.scrollTop, el.clientHeight), drawnNow.current)) {
      setView({ top: el.scrollTop, height: el.clientHeight });
    }
  }, [heights]);
  useLayoutEffect(() => {
    settledBefore.current = settled;
    chunksBefore.current = chunks;
  }, [settled, chunks]);
  useLayoutEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [transcripts, translations, partials, speaking]);
  useLayoutEffect(follow);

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
    <div ref={box} onScroll={follow} className="custom-scrollbar h-full overflow-y-auto pr-2 [overflow-anchor:none]" data-testid="live-transcript">
      {chunks.map((chunk, i) =>
        drawn[i] ? (
          <SettledChunk key={chunk.key} chunkKey={chunk.key} heights={heights} groups={chunk.groups} starts={starts} shown={shown} />
        ) : (
          <div key={chunk.key} style={{ height: heights.get(chunk.key) }} />
        ),
      )}
      {open && <TranscriptGroup key={open.lines[0].id} group={open} start={groupStart(open, starts)} shown={shown} />}
      {/* Stays in place between utterances, hidden and with its pulse paused: the engine kept
          a few KB for every pulsing dot it started and removed, one per utterance. */}
      <div className={cn("flex items-center gap-2 text-xs italic text-muted-foreground", !speaking && "invisible h-0 overflow-hidden")}>
        <span className={cn("h-2 w-2 animate-pulse rounded-full bg-blue-500", !speaking && "[animation-play-state:paused]")} />
        {t.recRecognizing}
      </div>
    </div>
  );
}
