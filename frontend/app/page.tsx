"use client";

import Link from "next/link";
import { Mic, MicOff, Pause, Play, Square } from "lucide-react";
import { useEffect, useState } from "react";
import {
  api_get_transcript_config,
  api_save_transcript_config,
  get_default_audio_devices,
  get_remote_enabled,
  get_translation_enabled,
  get_translation_engine,
  get_translation_target_lang,
  on_model_download_progress,
  set_mic_mute,
  set_translation_home_lang,
  set_translation_target_lang,
  sherpa_onnx_get_models,
} from "@/lib/bridge";
import { Subscriptions } from "@/lib/frame/subscriptions";
import { languageStore, useT } from "@/lib/i18n";
import { providerFor } from "@/lib/recording/recorder";
import { isInstalledLocal, recordingActions as a, recordingStore, REMOTE_ASR_MODEL, type LocalSpeechModel } from "@/lib/recording/store";
import { chooseSelectedModel } from "@/lib/recording/select";
import { formatElapsed } from "@/lib/recording/transcript";
import { useRecorder } from "@/lib/recording/useRecorder";
import { remoteChoiceStore } from "@/lib/remote-models";
import { defaultTranslationTarget, translationLanguagesFor } from "@/lib/translation";
import { useStore } from "@/lib/store";
import { Badge } from "@/lib/ui/badge";
import { Button } from "@/lib/ui/button";
import { LiveTranscriptView } from "@/components/transcribe/LiveTranscriptView";
import { SetupDialog, type SetupConfirm } from "@/components/transcribe/SetupDialog";

async function loadModels(): Promise<LocalSpeechModel[] | null> {
  try {
    const list = await sherpa_onnx_get_models<LocalSpeechModel[]>();
    a.setModels(list);
    return recordingStore.getState().models;
  } catch {
    return null;
  }
}

function pageStart(): () => void {
  const subs = new Subscriptions();
  void (async () => {
    const models = (await loadModels()) ?? [];
    const config = await api_get_transcript_config<{ provider?: string; model?: string }>().catch(() => null);
    const remote = await get_remote_enabled<boolean>().then((v) => v === true, () => false);
    a.setSelectedModel(chooseSelectedModel(models, config, remote));
  })();
  get_default_audio_devices<{ microphone: string | null; speaker: string | null }>().then((d) => a.setDefaultDevices(d), () => {});
  get_translation_enabled<boolean>().then((v) => a.setTranslateEnabled(v === true), () => {});
  void (async () => {
    const lang = languageStore.getState().language;
    const [engine] = await Promise.all([
      get_translation_engine<string>().catch(() => null),
      set_translation_home_lang(lang).catch(() => null),
    ]);
    if (typeof engine === "string" && engine !== "") a.setTranslationEngine(engine);
    let target: string;
    try {
      target = String(await get_translation_target_lang<string>());
    } catch {
      return;
    }
    const kept = translationLanguagesFor(recordingStore.getState().translationEngine).includes(target) ? target : defaultTranslationTarget(lang);
    a.setTranslateTargetLang(kept);
    if (kept !== target) set_translation_target_lang(kept).catch(() => {});
  })();
  void subs.add(on_model_download_progress<{ stage?: string }>((p) => {
    if (p?.stage !== "done") return;
    void loadModels().then((list) => {
      if (!list) return;
      const sel = recordingStore.getState().selectedModel;
      const keep = sel === "remote" || sel.startsWith(REMOTE_ASR_MODEL) || list.some((m) => m.name === sel && m.status !== "Missing");
      const first = list.find(isInstalledLocal);
      if (!keep && first) a.setSelectedModel(first.name);
    });
  }));
  return () => subs.close();
}

export default function TranscribePage() {
  const t = useT();
  const rec = useRecorder();
  const [setupOpen, setSetupOpen] = useState(false);
  const muted = useStore(recordingStore, (s) => s.isMicMuted);
  const duration = useStore(recordingStore, (s) => s.recordingDuration);
  const models = useStore(recordingStore, (s) => s.models);
  const reason = useStore(recordingStore, (s) => s.asrStopReason);

  useEffect(() => pageStart(), []);

  const toggleMute = () => {
    const next = !recordingStore.getState().isMicMuted;
    a.setMicMuted(next);
    set_mic_mute(next).catch(() => a.setMicMuted(!next));
  };

  const confirmStart = (c: SetupConfirm) => {
    a.setMicMuted(c.micMuted);
    const model = c.model === "remote" ? REMOTE_ASR_MODEL : c.model;
    const remote = model.startsWith(REMOTE_ASR_MODEL);
    api_save_transcript_config(providerFor(model), model, null, remote ? remoteChoiceStore.getState().values.asr || null : null).catch(() => {});
    void rec.startRecording({ modelName: c.model, micDeviceName: c.micDevice, systemDeviceName: c.systemDevice, language: c.language });
  };

  const progress = rec.shutdownProgress;
  return (
    <div className="flex h-full">
      <div className="custom-scrollbar flex w-fit flex-col gap-2 overflow-y-auto px-5 pb-2 pt-8">
        {!rec.isRecording ? (
          <Button className="w-[120px]" disabled={rec.isProcessing} onClick={() => setSetupOpen(true)} data-testid="main-button">
            <Mic />{rec.isProcessing ? t.recPreparing : t.recStart}
          </Button>
        ) : (
          <Button variant="destructive" className="w-[120px]" disabled={rec.isProcessing} onClick={() => void rec.stopRecording()} data-testid="main-button">
            <Square className="fill-current" />
            {rec.isProcessing ? `${t.recStopSaving}${typeof progress === "number" && progress > 0 ? ` ${Math.round(progress)}%` : ""}` : t.recStop}
          </Button>
        )}
        {rec.isRecording && (
          <>
            <Button variant="outline" className="w-[120px]" onClick={() => void rec.togglePause()}>
              {rec.isPaused ? <Play /> : <Pause />}{rec.isPaused ? t.recResume : t.recPause}
            </Button>
            <Button variant={muted ? "secondary" : "outline"} className="w-[120px]" onClick={toggleMute}>
              {muted ? <MicOff /> : <Mic />}{muted ? t.recMuted : t.recMute}
            </Button>
          </>
        )}
      </div>
      <div className="flex min-w-0 flex-1 flex-col pb-5 pr-5">
        <div className="mb-3 mt-8 flex min-h-8 items-center gap-3">
          {rec.isRecording ? (
            <div className="flex h-8 items-center gap-3">
              <span className="sh-rec-dot text-primary" />
              <span className="font-mono text-xl font-semibold tabular-nums">{formatElapsed(duration)}</span>
              {rec.isPaused && <Badge variant="warning">{t.recPaused}</Badge>}
            </div>
          ) : (
            <div className="text-sm text-muted-foreground">
              <p>{t.recSourceHint}</p>
              {!models.some(isInstalledLocal) && (
                <div className="mt-2 rounded-md border border-amber-300 bg-amber-50 p-2 text-amber-800">
                  <div className="font-medium">{t.recNoModelTitle}</div>
                  <div>{t.recNoModelPre} <Link href="/settings/" className="underline">{t.recNoModelLink}</Link> {t.recNoModelPost}</div>
                </div>
              )}
            </div>
          )}
        </div>
        {rec.isRecording && reason && (
          <div className="mb-2 rounded-md border border-amber-300 bg-amber-50 px-3 py-1.5 text-sm text-amber-800">
            {reason === "credits" ? t.recAsrStoppedCredits : reason === "config" || reason === "unavailable" ? t.recAsrStoppedConfig : t.recAsrStopped}
          </div>
        )}
        <div className="min-h-0 flex-1">
          <LiveTranscriptView />
        </div>
      </div>
      <SetupDialog open={setupOpen} onOpenChange={setSetupOpen} onConfirm={confirmStart} />
    </div>
  );
}
