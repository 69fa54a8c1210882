"use client";

// The frame's page-wide services: event toasts, the silence watchdog, the recording services,
// the stepped recording pulses and the remote model polling. They run whichever route is shown.
import { useRouter } from "next/navigation";
import { useEffect } from "react";
import {
  on_database_moved_aside,
  on_model_loading,
  on_orphan_recordings_recovered,
  on_recording_error,
  on_recording_storage_warning,
  on_transcription_error,
  on_transcription_warning,
  on_translation_warning,
  warm_remote_streaming,
} from "@/lib/bridge";
import { recordDiagEvent } from "@/lib/frame/diag";
import { startPulseSteps } from "@/lib/frame/pulse-steps";
import { modelLoadingToast, recognitionWarning, SilenceWatchdog, storageWarningToast, type ToastSpec } from "@/lib/frame/notices";
import { Subscriptions } from "@/lib/frame/subscriptions";
import { currentTexts, fill, nativeText, useLanguage } from "@/lib/i18n";
import { refreshRemoteModels, startPolling, stopPolling } from "@/lib/remote-models";
import { subscribeRetranscription } from "@/lib/retranscription/subscribe";
import { readAudioLevels } from "@/lib/recording/level-feed";
import { startDurationPoll, startStatusSync, startStatusWatcher, startTranscriptPump } from "@/lib/recording/services";
import { recordingStore } from "@/lib/recording/store";
import { useStore } from "@/lib/store";
import { toast } from "@/lib/ui/toaster";
import { listenForTrayCheck } from "@/lib/updater/tray-check";

export function raiseToast(request: ToastSpec): void {
  const opts = { id: request.id, duration: request.duration, description: request.description };
  if (request.kind === "loading") toast.loading(request.text, opts);
  else toast[request.kind](request.text, opts);
}

export function FrameServices() {
  const router = useRouter();
  useEffect(() => listenForTrayCheck(() => router.push("/settings/?tab=about")), [router]);
  useEffect(() => {
    const subs = new Subscriptions();
    const stops = [startTranscriptPump(), startStatusSync(), startStatusWatcher(), startDurationPoll(), startPulseSteps()];
    startPolling();
    void refreshRemoteModels(true);
    warm_remote_streaming();
    subscribeRetranscription(subs);
    void subs.add(on_model_loading<{ model?: string; phase?: string; elapsed_ms?: number; message?: string }>((p) =>
      raiseToast(modelLoadingToast(p ?? {}, currentTexts())),
    ));
    void subs.add(on_translation_warning<{ message?: string }>((p) => toast.warning(nativeText(currentTexts(), String(p?.message ?? "")), { duration: 12000 })));
    void subs.add(on_transcription_error<{ userMessage?: string; error?: string }>((p) =>
      toast.error(nativeText(currentTexts(), p?.userMessage ? p.userMessage : String(p?.error ?? "")), { duration: 8000 }),
    ));
    void subs.add(on_transcription_warning<unknown>((p) => {
      const w = recognitionWarning(p, currentTexts());
      toast.warning(w.text, { duration: w.duration });
    }));
    void subs.add(on_orphan_recordings_recovered<{ count?: number }>((p) => {
      if (!p?.count) return;
      recordDiagEvent("orphan_recovered", p.count);
      toast.success(fill(currentTexts().recOrphanRecovered, { n: p.count }), { duration: 10000 });
    }));
    void subs.add(on_database_moved_aside<{ backup_path?: string }>((p) => {
      recordDiagEvent("database_moved_aside", String(p?.backup_path ?? ""));
      toast.warning(fill(currentTexts().dbMovedAside, { path: String(p?.backup_path ?? "") }), { duration: Infinity, closeButton: true });
    }));
    void subs.add(on_recording_error<unknown>((p) => {
      const text = typeof p === "string" ? p : JSON.stringify(p);
      recordDiagEvent("recording_error", text);
      const t = currentTexts();
      toast.error(fill(t.recRecordingError, { error: nativeText(t, text) }), { duration: 10000 });
    }));
    void subs.add(on_recording_storage_warning<unknown>((p) => {
      const spec = storageWarningToast(p, currentTexts());
      if (!spec) return;
      recordDiagEvent("recording_storage", spec.text);
      raiseToast(spec);
    }));
    return () => {
      subs.close();
      for (const stop of stops) stop();
      stopPolling();
    };
  }, []);
  return <SilenceWatch />;
}

/** Runs during an unpaused recording; starts afresh at every start, resume and language change. */
function SilenceWatch() {
  const running = useStore(recordingStore, (s) => s.isRecording && !s.isPaused);
  const language = useLanguage();
  useEffect(() => {
    if (!running) return;
    const dog = new SilenceWatchdog(Date.now(), (peak) => {
      recordDiagEvent("silence_warning", `peak=${peak.toFixed(4)}`);
      const t = currentTexts();
      toast.warning(recordingStore.getState().isMicMuted ? t.recNoSoundMicMuted : t.recNoSoundDetected, { duration: 10000 });
    });
    return readAudioLevels((levels) => dog.feed(levels, Date.now()));
  }, [running, language]);
  return null;
}
