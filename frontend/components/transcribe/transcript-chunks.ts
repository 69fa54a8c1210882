// The live transcript's settled groups in chunks, and which chunks are drawn. A long meeting
// has thousands of lines, and the web engine holds several KB for each line it lays out: only
// the newest lines and those near the part in view are drawn; every other chunk stands as an
// empty block of the height it had when it was last drawn, so the scrolling stays the same.
import type { groupLines } from "@/lib/recording/transcript";

export type LineGroup = ReturnType<typeof groupLines>[number];

/** A chunk holds whole groups and closes once it has at least this many lines. */
export const CHUNK_LINES = 50;
/** The newest lines are always drawn: at least this many of them. */
export const TAIL_LINES = 200;

export interface TranscriptChunk {
  /** The id of its first line: stays while the chunk does. */
  key: string;
  groups: LineGroup[];
  lines: number;
}

/** True when two groups hold the same line objects. */
export const sameLines = (a: LineGroup, b: LineGroup) =>
  a.paragraph === b.paragraph && a.lines.length === b.lines.length && a.lines.every((line, i) => line === b.lines[i]);

/**
 * The groups in chunks of at least `CHUNK_LINES` lines (the last may hold fewer). A chunk whose
 * groups hold the same lines as in `previous` is the previous chunk itself, so that a view can
 * tell it unchanged at a glance.
 */
export function chunkGroups(groups: LineGroup[], previous: TranscriptChunk[] = []): TranscriptChunk[] {
  const chunks: TranscriptChunk[] = [];
  let current: LineGroup[] = [];
  let lines = 0;
  const close = () => {
    const key = current[0].lines[0].id;
    const before = previous[chunks.length];
    const kept = before !== undefined && before.key === key && before.groups.length === current.length && before.groups.every((g, i) => sameLines(g, current[i]));
    chunks.push(kept ? before : { key, groups: current, lines });
    current = [];
    lines = 0;
  };
  for (const group of groups) {
    current.push(group);
    lines += group.lines.length;
    if (lines >= CHUNK_LINES) close();
  }
  if (current.length > 0) close();
  return chunks;
}

/**
 * Which chunks are drawn: those among the newest `TAIL_LINES` lines, those never measured, and
 * those within one view's height of the part in view (`top` and `height` of the scrolled box).
 * `heights` holds each measured chunk's height by key.
 */
export function drawnChunks(chunks: TranscriptChunk[], heights: ReadonlyMap<string, number>, top: number, height: number): boolean[] {
  const drawn = new Array<boolean>(chunks.length).fill(false);
  let newest = 0;
  for (let i = chunks.length - 1; i >= 0 && newest < TAIL_LINES; i--) {
    drawn[i] = true;
    newest += chunks[i].lines;
  }
  let at = 0;
  for (let i = 0; i < chunks.length; i++) {
    const h = heights.get(chunks[i].key);
    if (h === undefined) drawn[i] = true;
    const from = at;
    at += h ?? 0;
    if (at >= top - height && from <= top + 2 * height) drawn[i] = true;
  }
  return drawn;
}
