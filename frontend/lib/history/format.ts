// Formatting of recordings and segments, shared by the list, the detail and the summary.
import { colonOf, type Language, type Texts } from "@/lib/i18n";
import type { BadgeVariant } from "@/lib/ui/badge";

export interface Recording {
  id: string;
  title: string;
  created_at: string;
  duration_ms?: number | null;
  folder_path?: string | null;
  source?: string | null;
  asr_engine?: string | null;
  status?: string | null;
}

export interface Segment {
  id: string;
  text: string;
  start_ms: number;
  end_ms?: number | null;
  speaker?: string | null;
  source?: string | null;
  translation?: string | null;
}

export interface RecordingWithSegments extends Recording {
  segments: Segment[];
  /** Set while the rest of a long transcript is still being read. */
  partial?: boolean;
}

export type Tab = "realtime" | "offline";

export const LOCALES: Record<Language, string> = { en: "en-US", zh: "zh-CN", "zh-Hant": "zh-TW", ko: "ko-KR", ja: "ja-JP" };

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

function minutesSeconds(s: number): string {
  return `${pad2(Math.floor(s / 60))}:${pad2(s % 60)}`;
}

/** The helpers for one locale; before mounting the caller passes "en-US". */
export function historyFormat(locale: string) {
  // One formatter each: toLocaleString builds a new one per call, which long lists feel.
  const short = new Intl.DateTimeFormat(locale, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
  const full = new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" });
  return {
    formatCreatedAt(text: string): string {
      const d = new Date(text);
      if (Number.isNaN(d.getTime())) return text.slice(0, 16);
      return short.format(d);
    },
    formatCreatedAtFull(text: string): string {
      const d = new Date(text);
      if (Number.isNaN(d.getTime())) return text;
      return full.format(d);
    },
    formatDurationMs(ms: number | null | undefined): string {
      if (ms === null || ms === undefined || ms < 0 || !Number.isFinite(ms)) return "--:--";
      return minutesSeconds(Math.floor(ms / 1000));
    },
    formatSegmentTime(ms: number): string {
      return minutesSeconds(Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000)));
    },
  };
}

export type HistoryFormat = ReturnType<typeof historyFormat>;

export function sourceLabel(source: string | null | undefined, t: Texts): string {
  if (!source) return t.histSourceUnknown;
  if (source === "import") return t.histSourceImport;
  // A live recording's row says "realtime".
  if (source === "realtime" || source === "record" || source === "recording") return t.histSourceRecord;
  return source;
}

export function statusBadge(status: string | null | undefined, t: Texts): { text: string; variant: BadgeVariant } | null {
  if (!status) return null;
  switch (status) {
    case "completed":
    case "done":
      return { text: t.histStatusCompleted, variant: "success" as BadgeVariant };
    case "pending":
      return { text: t.histStatusPending, variant: "warning" as BadgeVariant };
    case "processing":
      return { text: t.histStatusProcessing, variant: "warning" as BadgeVariant };
    case "failed":
    case "error":
      return { text: t.histStatusFailed, variant: "destructive" as BadgeVariant };
    default:
      return { text: status, variant: "secondary" as BadgeVariant };
  }
}

const OFFLINE_LABELS: Record<string, string> = {
  "qwen-audio-3.0-asr-flash-filetrans": "Qwen-ASR",
  "qwen-audio-3.0-asr-flash": "Qwen-ASR",
  "doubao-asr-file-2.0": "Doubao-ASR",
  "mimo-v2.5-asr": "MIMO-ASR",
  "deepgram-nova-3": "Deepgram-ASR",
  "gpt-4o-mini-transcribe": "GPT-4o mini Transcribe",
};

export function offlineModelLabel(id: string, t: Texts): string {
  if (id === "sense-voice") return "SenseVoice" + t.mdLocalSuffix;
  if (id === "r-aro-480ms") return "R-ARO" + t.mdLocalSuffix;
  return OFFLINE_LABELS[id] ?? id;
}

/** Audio length as "m:ss"; empty for nothing. */
export function audioLength(seconds: number): string {
  if (!(seconds > 0)) return "";
  // Whole seconds cut down, as every other duration of the page and the exports: 10.57 s is 0:10.
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${pad2(s % 60)}`;
}

export function offlineInfoLine(info: { model: string; duration: number; elapsed: number }, t: Texts, lang: Language): string {
  const label = info.model ? offlineModelLabel(info.model, t) : "";
  if (!label && !(info.duration > 0)) return "";
  const colon = colonOf(lang);
  // A model the folder does not name is left out, not shown as an empty label.
  const parts: string[] = [];
  if (label) parts.push(`${t.histOfflineAsrModelLabel}${colon}${label}`);
  if (info.duration > 0) parts.push(`${t.histAudioDurationLabel}${colon}${audioLength(info.duration)}`);
  if (info.elapsed > 0) parts.push(`${t.histAsrElapsedLabel}${colon}${info.elapsed.toFixed(1)}s`);
  return parts.join(" · ");
}

export function tabSegments(segments: readonly Segment[], tab: Tab): Segment[] {
  return segments.filter((s) => (tab === "offline") === (s.source === "offline_asr"));
}

export function initialTab(segments: readonly Segment[]): Tab {
  return segments.some((s) => s.source === "offline_asr") ? "offline" : "realtime";
}

// The longest speaker name the rename takes, in UTF-16 units as the input counts (the native
// side allows the same in characters, which is never fewer).
export const SPEAKER_NAME_MAX_CHARS = 64;

export const TITLE_MAX_CHARS = 80;

/** A title of at most TITLE_MAX_CHARS characters (code points), and whether typing or pasting was cut. */
export function limitTitle(text: string): { text: string; cut: boolean } {
  const chars = Array.from(text);
  return chars.length > TITLE_MAX_CHARS ? { text: chars.slice(0, TITLE_MAX_CHARS).join(""), cut: true } : { text, cut: false };
}

export function speakerName(id: string | null | undefined, names: Record<string, string>, t: Texts): string {
  if (!id) return "";
  const stored = names[id];
  return stored ? stored : t.histSpeakerDefault.replace("{n}", () => id);
}

/** Speaker ids of a list in order of first appearance. */
export function speakersOf(segments: readonly Segment[]): string[] {
  const seen: string[] = [];
  for (const s of segments) if (s.speaker && !seen.includes(s.speaker)) seen.push(s.speaker);
  return seen;
}

export function copyTranscriptText(segments: readonly Segment[], names: Record<string, string>, t: Texts, lang: Language): string {
  return segments
    .map((s) => {
      const head = s.speaker ? speakerName(s.speaker, names, t) + colonOf(lang) : "";
      return head + s.text + (s.translation ? "\n" + s.translation : "");
    })
    .join("\n");
}

export function summaryTranscript(segments: readonly Segment[], names: Record<string, string>, t: Texts, f: HistoryFormat): string {
  return segments
    .map((s) => (s.speaker ? speakerName(s.speaker, names, t) + " " : "") + "[" + f.formatSegmentTime(s.start_ms) + "] " + s.text)
    .join("\n");
}

/** Merge order: oldest first by the stored RFC 3339 texts. */
export function mergeOrder<T extends { created_at: string }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0));
}

export function offlineProvider(model: string): string {
  if (model === "remote") return "remote";
  return model.startsWith("r-aro-") ? "r-aro" : "sherpaonnx";
}

/** The default offline choice: the first valid of the recording's engine and the live choice. */
export function defaultOfflineChoice(
  candidates: readonly (string | null | undefined)[],
  isValid: (c: string) => boolean,
  normalise: (c: string) => string,
  fallback: string,
): string {
  for (const c of candidates) {
    if (!c) continue;
    const n = normalise(c);
    if (isValid(n)) return n;
  }
  return fallback;
}
