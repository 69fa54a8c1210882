// The page's diagnostic event buffer and the state snapshot sent with feedback.
import { languageStore } from "@/lib/i18n";
import { recordingStore } from "@/lib/recording/store";

export interface DiagEntry {
  t: number;
  kind: string;
  detail?: string;
}

const MAX_ENTRIES = 60;
const MAX_DETAIL = 160;
const buffer: DiagEntry[] = [];

export function recordDiagEvent(kind: string, detail?: unknown): void {
  const entry: DiagEntry = { t: Date.now(), kind };
  if (detail !== undefined && detail !== null && String(detail) !== "") entry.detail = String(detail).slice(0, MAX_DETAIL);
  buffer.push(entry);
  if (buffer.length > MAX_ENTRIES) buffer.splice(0, buffer.length - MAX_ENTRIES);
}

export function diagEntries(): readonly DiagEntry[] {
  return buffer;
}

export function buildFrontendSnapshot(now: number = Date.now()): string {
  const s = recordingStore.getState();
  const lines = [
    "==== 前端状态快照（提交反馈时生成）====",
    `时间: ${new Date(now).toLocaleString()}`,
    `录音状态: isRecording=${s.isRecording} isPaused=${s.isPaused} isProcessing=${s.isProcessing} asrStopReason=${s.asrStopReason ?? "null"}`,
    `转写计数: transcripts=${s.transcripts.length} translations=${Object.keys(s.translations).length} partialTranslations=${Object.keys(s.partialTranslations).length}`,
    `活跃段落数: paragraphStarts=${Object.keys(s.paragraphStarts).length}`,
    `界面语言: ${languageStore.getState().language} · 会议名: ${s.meetingName || "-"}`,
    "最近事件（新→旧，最多 60 条，相对秒数）:",
  ];
  if (buffer.length === 0) lines.push("  （本次运行没有记录到事件）");
  for (const e of [...buffer].reverse()) {
    lines.push(`  -${((now - e.t) / 1000).toFixed(1)}s ${e.kind}${e.detail !== undefined ? ` · ${e.detail}` : ""}`);
  }
  return lines.join("\n");
}
