// What the frame turns native events into: model-loading toasts, warning texts, the silence watchdog.
import { fill, nativeText, type Texts } from "@/lib/i18n";

export function localModelLabel(id: string, t: Texts): string {
  const l = id.toLowerCase();
  const label =
    l.startsWith("r-aro") ? "R-ARO"
    : l.startsWith("sense-voice") ? "SenseVoice"
    : l.startsWith("opus-mt") ? "OPUS-MT"
    : l.startsWith("hy-mt2") ? "Hy-MT2"
    : l.includes("qwen2.5-3b") ? "Qwen2.5-3B"
    : l.includes("qwen3-4b") ? "Qwen3-4B-2507"
    : l.includes("gemma-3-4b") ? "Gemma-3-4B"
    : id;
  return label + t.mdLocalSuffix;
}

export interface ToastSpec {
  kind: "loading" | "success" | "info" | "error" | "warning";
  text: string;
  id?: string;
  duration?: number;
  description?: string;
}

const firstDone = new Set<string>();

/** The toast of one `model-loading` payload; the first "done" of a model in this document is the long one. */
export function modelLoadingToast(
  p: { model?: string; phase?: string; elapsed_ms?: number; message?: string },
  t: Texts,
  seen: Set<string> = firstDone,
): ToastSpec {
  const id = String(p.model ?? "");
  const model = localModelLabel(id, t);
  const toastId = `model-loading:${id}`;
  switch (p.phase) {
    case "start":
      return { kind: "loading", text: fill(t.modelLoadingStart, { model }), id: toastId, duration: Infinity };
    case "done": {
      const seconds = ((p.elapsed_ms ?? 0) / 1000).toFixed(1);
      if (!seen.has(id)) {
        seen.add(id);
        return { kind: "success", text: fill(t.modelLoadingFirstDone, { model, seconds }), id: toastId, duration: 8000 };
      }
      return { kind: "success", text: fill(t.modelLoadingDone, { model, seconds }), id: toastId, duration: 3000 };
    }
    case "unloaded": {
      const text = p.message === "idle" ? t.modelUnloadedIdle : p.message === "swap" ? t.modelUnloadedSwap : t.modelUnloaded;
      return { kind: "info", text: fill(text, { model }), id: toastId, duration: 4000 };
    }
    default:
      return { kind: "error", text: fill(t.modelLoadingError, { model, message: nativeText(t, p.message ?? "") }), id: toastId, duration: 6000 };
  }
}

export function parseWarningPayload(text: string): { code?: string; message: string } {
  try {
    const v = JSON.parse(text) as unknown;
    if (v && typeof v === "object" && !Array.isArray(v) && typeof (v as { message?: unknown }).message === "string") {
      const o = v as { message: string; code?: unknown };
      return typeof o.code === "string" ? { code: o.code, message: o.message } : { message: o.message };
    }
  } catch {
    // Plain text.
  }
  return { message: text };
}

export function recognitionWarning(payload: unknown, t: Texts): { text: string; duration: number } {
  const w = parseWarningPayload(typeof payload === "string" ? payload : JSON.stringify(payload));
  const text = nativeText(t, w.code !== undefined ? t.recAsrWarningText(w.code, w.message) : w.message);
  return { text, duration: w.code === "reconnecting_long" ? 8000 : 5000 };
}

export function stopReasonText(reason: string, t: Texts): string {
  if (reason === "credits") return t.recAsrStoppedCredits;
  if (reason === "config" || reason === "unavailable") return t.recAsrStoppedConfig;
  if (reason === "reconnecting") return t.recAsrReconnecting;
  if (reason === "audio_stalled") return t.recAsrStoppedAudioStalled;
  return t.recAsrStopped;
}

export const SILENCE_WINDOW_MS = 8000;
export const SILENCE_THRESHOLD = 0.001;

/** Warns once per run when a whole window of at least 8 s stayed silent on both sources. */
export class SilenceWatchdog {
  private windowStart: number;
  private peak = 0;
  private warned = false;

  constructor(now: number, private onSilence: (peak: number) => void) {
    this.windowStart = now;
  }

  feed(levels: { device_type?: string; rms_level?: number }[], now: number): void {
    const input = levels.find((l) => l.device_type === "input")?.rms_level ?? 0;
    const output = levels.find((l) => l.device_type === "output")?.rms_level ?? 0;
    this.peak = Math.max(this.peak, input, output);
    if (now - this.windowStart < SILENCE_WINDOW_MS) return;
    if (!this.warned && this.peak <= SILENCE_THRESHOLD) {
      this.warned = true;
      this.onSilence(this.peak);
    }
    this.windowStart = now;
    this.peak = 0;
  }
}

export const SITE_URL = "https://quorumlane.example";
export const SITE_HOST = "quorumlane.example";
export const SUPPORT_EMAIL = "support@quorumlane.example";
const siteLang = (lang: string) => (lang === "zh" ? "" : "/en");
export const termsUrl = (lang: string) => `${SITE_URL}${siteLang(lang)}/terms.html`;
export const privacyUrl = (lang: string) => `${SITE_URL}${siteLang(lang)}/privacy.html`;
export const fullInstallerUrl = `${SITE_URL}/downloads/quorla/Quorumlane-Windows-latest.exe`;
export const CONSENT_SETTING_KEY = "legal.consent_accepted_at";

export const REMOTE_CONFIG_EVENT = "zel:remote-config-changed";
export interface RemoteConfigDetail {
  enabled?: boolean;
  serverUrl?: string;
  isDefault?: boolean;
}

export function broadcastRemoteConfigChanged(detail: RemoteConfigDetail): void {
  window.dispatchEvent(new CustomEvent(REMOTE_CONFIG_EVENT, { detail }));
}

export function onRemoteConfigChanged(callback: (detail: RemoteConfigDetail) => void): () => void {
  const listener = (e: Event) => {
    const raw = ((e as CustomEvent).detail ?? {}) as Record<string, unknown>;
    const detail: RemoteConfigDetail = {};
    if (typeof raw.enabled === "boolean") detail.enabled = raw.enabled;
    if (typeof raw.serverUrl === "string") detail.serverUrl = raw.serverUrl;
    if (typeof raw.isDefault === "boolean") detail.isDefault = raw.isDefault;
    callback(detail);
  };
  window.addEventListener(REMOTE_CONFIG_EVENT, listener);
  return () => window.removeEventListener(REMOTE_CONFIG_EVENT, listener);
}

/** The built-in remote-service address, the same value the native side uses (none in this build). */
export const DEFAULT_REMOTE_ENDPOINT = "";

const KIB = 1024;
const MIB = 1_048_576;
const GIB = 1_073_741_824;

/** Free space as the storage notices show it; "?" when the disk did not say. */
export function formatFreeSpace(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "?";
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${Math.floor(bytes / KIB)} KB`;
}

function heldLength(seconds: unknown): string {
  const s = typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds) : 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** The toast of one `recording-storage-warning` payload; null for a phase this page does not know. */
export function storageWarningToast(payload: unknown, t: Texts): ToastSpec | null {
  const p = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  const folder = typeof p.folder === "string" ? p.folder : "";
  const free = formatFreeSpace(p.free_bytes as number | null | undefined);
  // A folder that refuses writes is no full disk: the user fixes each differently.
  const cause = fill(p.cause === "permission" ? t.recStorageCausePermission
                     : p.cause === "no_space" ? t.recStorageCauseFull : t.recStorageCauseOther, { free });
  const id = "recording-storage";
  switch (p.phase) {
    case "failing": {
      const held = formatFreeSpace(typeof p.held_bytes === "number" ? p.held_bytes : 0);
      let text = fill(t.recStorageFailing, { path: folder, cause, duration: heldLength(p.held_seconds), held });
      if (typeof p.fallback_file === "string") text += fill(t.recStorageSpilled, { fallback: p.fallback_file });
      return { kind: "error", id, duration: Infinity, text };
    }
    case "resumed":
      return { kind: "success", id, duration: 8000, text: t.recStorageResumed };
    case "stop":
      if (typeof p.fallback_file === "string")
        return { kind: "warning", id, duration: Infinity, text: fill(t.recStorageSavedElsewhere, { cause, path: p.fallback_file }) };
      return { kind: "error", id, duration: Infinity, text: fill(t.recStorageLost, { cause, path: folder }) };
    default:
      return null;
  }
}
