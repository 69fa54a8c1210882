// Names, groups, sizes and progress texts of the local models the pages know.
import { fill, type Texts } from "@/lib/i18n";

export type LocalModelTask = "asr" | "translate" | "summary";

export interface ModelSource {
  label: string;
  urls: string[];
}

/** One catalogue entry as `get_downloadable_models` answers it. */
export interface DownloadableModel {
  id: string;
  displayName?: string;
  installed?: boolean;
  downloading?: boolean;
  sizeBytes?: number;
  sources?: ModelSource[];
}

/** The payload of `model-download-progress`. */
export interface DownloadProgress {
  modelId: string;
  stage: string;
  downloadedBytes?: number;
  totalBytes?: number;
  percent?: number;
  message?: string;
  sourceUrl?: string;
  /** On an import's final event: the command that ran ("file": `import_model_file`, "folder": `import_model_folder`). */
  import?: "file" | "folder";
}

type NameKey = "setModelNameSenseVoice" | "setModelNameXAsr" | "setModelNameOpusZhEn" | "setModelNameOpusEnZh" | "setModelNameHymt2"
  | "setModelNameQwen25" | "setModelNameQwen3" | "setModelNameGemma";
type DescKey = "setModelDescSenseVoice" | "setModelDescXAsr" | "setModelDescOpusMt" | "setModelDescHymt2" | "setModelDescQwen25"
  | "setModelDescQwen3" | "setModelDescGemma";

const KNOWN: Record<string, { name: NameKey; desc: DescKey }> = {
  "sense-voice": { name: "setModelNameSenseVoice", desc: "setModelDescSenseVoice" },
  "r-aro-480ms": { name: "setModelNameXAsr", desc: "setModelDescXAsr" },
  "opus-mt-zh-en": { name: "setModelNameOpusZhEn", desc: "setModelDescOpusMt" },
  "opus-mt-en-zh": { name: "setModelNameOpusEnZh", desc: "setModelDescOpusMt" },
  "hy-mt2-1.8b-q4_k_m": { name: "setModelNameHymt2", desc: "setModelDescHymt2" },
  "qwen2.5-3b-instruct-q4_k_m": { name: "setModelNameQwen25", desc: "setModelDescQwen25" },
  "qwen3-4b-instruct-2507-q4_k_m": { name: "setModelNameQwen3", desc: "setModelDescQwen3" },
  "gemma-3-4b-it-q4_k_m": { name: "setModelNameGemma", desc: "setModelDescGemma" },
};

const GIB = 1_073_741_824;
const MIB = 1_048_576;

export function formatModelSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !(bytes > 0)) return "";
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  return `${Math.floor(bytes / MIB + 0.5)} MB`;
}

export function formatDownloadStage(p: DownloadProgress, t: Texts): string {
  switch (p.stage) {
    case "downloading": {
      let text = fill(t.setStageDownloading, { percent: Math.floor(p.percent ?? 0) });
      try {
        // Only an absolute address parses; a relative one names no host.
        if (p.sourceUrl) text += ` · ${new URL(p.sourceUrl).host}`;
      } catch {
        // No host to show.
      }
      return text;
    }
    case "extracting":
      return t.setStageExtracting;
    case "verifying":
      return t.setStageVerifying;
    default:
      return "";
  }
}

export function localModelTask(id: string): LocalModelTask {
  if (id === "sense-voice" || id === "r-aro-480ms") return "asr";
  if (id.startsWith("opus-mt-") || id.startsWith("hy-mt2-")) return "translate";
  return "summary";
}

export function localModelName(id: string, t: Texts, fallback?: string | null): string {
  const known = KNOWN[id];
  const name = known ? t[known.name] : fallback ? fallback : id;
  return name + t.mdLocalSuffix;
}

export function localModelDescription(id: string, t: Texts): string | null {
  const known = KNOWN[id];
  return known ? t[known.desc] : null;
}

/** The progress bar's filled share in percent: 0 to 100. */
export function progressWidth(p: DownloadProgress | undefined): number {
  const v = p?.percent ?? 0;
  return Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : 0;
}
