// Pure rules of the live transcript: joining texts, the saved segments, names and times.
import type { RecordingState, TranscriptLine } from "./store";

function isCjk(ch: string): boolean {
  const c = ch.codePointAt(0) ?? 0;
  return (c >= 0x2e80 && c <= 0x9fff) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0x3040 && c <= 0x30ff) || (c >= 0xac00 && c <= 0xd7af);
}

const PUNCT_OR_SYMBOL = /^[\p{P}\p{S}]/u;
const SPACE = /^\s/u;

/** Joins transcript pieces: CJK and punctuation attach directly, other words get one space. */
export function joinTranscriptTexts(texts: readonly string[]): string {
  const pieces = texts.map((t) => t.trim()).filter((t) => t !== "");
  if (pieces.length === 0) return "";
  let out = pieces[0];
  for (const next of pieces.slice(1)) {
    const last = Array.from(out).pop() ?? "";
    const first = Array.from(next)[0] ?? "";
    const direct = SPACE.test(last) || SPACE.test(first) || isCjk(last) || isCjk(first) || PUNCT_OR_SYMBOL.test(first);
    out += direct ? next : ` ${next}`;
  }
  return out;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "Rec_2026-03-03_09-05" for a start at 9:05 on 3 March 2026 (local time). */
export function defaultMeetingName(prefix: string, at: Date = new Date()): string {
  return `${prefix}_${at.getFullYear()}-${pad2(at.getMonth() + 1)}-${pad2(at.getDate())}_${pad2(at.getHours())}-${pad2(at.getMinutes())}`;
}

/** hh:mm:ss with at least two digits each. */
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${pad2(Math.floor(s / 3600))}:${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`;
}

// toLocaleTimeString builds a new date formatter at each call, and the page engine keeps the
// formatter's native part (tens of KB) until a collection finds its small script object dead;
// the open paragraph's time is drawn again for every interim text of a recording. One formatter
// of the same fields writes the same text.
let clockFormat: Intl.DateTimeFormat | null = null;

/** The local time of day of `ms` since the epoch, as `new Date(ms).toLocaleTimeString()` writes it. */
export function clockTime(ms: number): string {
  if (!Number.isFinite(ms)) return new Date(ms).toLocaleTimeString();
  clockFormat ??= new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "numeric", second: "numeric" });
  return clockFormat.format(ms);
}

/** mm:ss of an audio time in seconds. */
export function minutesSeconds(seconds: number): string {
  const t = Math.max(0, Math.floor(seconds));
  return `${pad2(Math.floor(t / 60))}:${pad2(t % 60)}`;
}

export interface SavedSegment {
  id: string;
  text: string;
  timestamp: unknown;
  start_ms?: number;
  end_ms?: number;
  duration?: number;
  source: unknown;
  translation?: string;
}

const hasParagraph = (l: TranscriptLine) => l.paragraph_id !== undefined && l.paragraph_id !== null && l.paragraph_id !== "";

/** Groups lines: consecutive lines of one paragraph form a group, other lines stand alone. */
export function groupLines(lines: readonly TranscriptLine[]): { paragraph: string | null; lines: TranscriptLine[] }[] {
  const groups: { paragraph: string | null; lines: TranscriptLine[] }[] = [];
  for (const line of lines) {
    const pid = hasParagraph(line) ? String(line.paragraph_id) : null;
    const previous = groups[groups.length - 1];
    if (pid !== null && previous && previous.paragraph === pid) previous.lines.push(line);
    else groups.push({ paragraph: pid, lines: [line] });
  }
  return groups;
}

const ms = (seconds: number) => (Number.isFinite(seconds) ? Math.max(0, Math.round(seconds * 1000)) : 0);

/**
 * The segments saved to the history: every final, non-blank line of the recording, a
 * paragraph's lines joined, each at its place in the saved audio as the native side gave it.
 */
export function buildSegments(state: Pick<RecordingState, "finals" | "translations">): SavedSegment[] {
  const lines = state.finals.filter((l) => !l.is_partial && l.text.trim() !== "");
  const segments: SavedSegment[] = [];
  for (const group of groupLines(lines)) {
    const first = group.lines[0];
    const start_ms = ms(first.audio_start_time);
    const end_ms = Math.max(start_ms, ...group.lines.map((l) => ms(l.audio_end_time)));
    const seg: SavedSegment = {
      id: first.id,
      text: group.paragraph === null ? first.text : joinTranscriptTexts(group.lines.map((l) => l.text)),
      timestamp: first.timestamp,
      start_ms,
      end_ms,
      duration: end_ms - start_ms,
      source: first.source,
    };
    const translation = joinTranscriptTexts(group.lines.map((l) => state.translations[l.sequence_id] ?? ""));
    if (translation !== "") seg.translation = translation;
    segments.push(seg);
  }
  return segments;
}
