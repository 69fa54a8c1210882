// The frame's handlers of the retranscription events: they feed the store and raise the toasts.
import {
  on_retranscription_cancelled,
  on_retranscription_complete,
  on_retranscription_error,
  on_retranscription_partial,
  on_retranscription_progress,
} from "@/lib/bridge";
import type { Subscriptions } from "@/lib/frame/subscriptions";
import { currentTexts, fill, nativeText, type Texts } from "@/lib/i18n";
import { toast } from "@/lib/ui/toaster";
import { retranscriptionActions as a, type RetranscriptionPartial } from "./store";

export interface CompletionToast {
  kind: "success" | "warning";
  text: string;
  description?: string;
  duration?: number;
}

export function completionToast(p: { segments_count?: number; warnings?: unknown } | null | undefined, t: Texts): CompletionToast {
  const warnings = Array.isArray(p?.warnings) ? p.warnings.map(String) : [];
  const count = p?.segments_count ?? 0;
  if (warnings.length > 0) {
    return { kind: "warning", text: fill(t.histRetranscribeDoneWithWarnings, { count }), description: warnings.map((w) => nativeText(t, w)).join("\n"), duration: 15000 };
  }
  return { kind: "success", text: fill(t.histRetranscribeDone, { count }) };
}

export function subscribeRetranscription(subs: Subscriptions): void {
  void subs.add(on_retranscription_progress<{ meeting_id?: string; progress_percentage?: number; message?: string }>((p) => a.setProgress(p)));
  void subs.add(on_retranscription_partial<RetranscriptionPartial>((p) => a.setPartial(p)));
  void subs.add(on_retranscription_complete<{ meeting_id?: string; segments_count?: number; warnings?: unknown }>((p) => {
    a.finish(p);
    const n = completionToast(p, currentTexts());
    toast[n.kind](n.text, { description: n.description, duration: n.duration });
  }));
  void subs.add(on_retranscription_error<{ error?: string }>((p) => {
    a.conclude();
    const t = currentTexts();
    toast.error(fill(t.histRetranscribeFailed, { error: nativeText(t, String(p?.error ?? "")) }));
  }));
  void subs.add(on_retranscription_cancelled<unknown>(() => {
    a.conclude();
    toast.success(currentTexts().histRetranscribeStopped);
  }));
}
