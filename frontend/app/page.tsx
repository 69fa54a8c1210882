"use client";

import { AlertTriangle } from "lucide-react";
import { lazy, Suspense, useEffect, useState } from "react";
import {
  api_get_transcript_config,
  api_save_transcript_config,
  get_default_audio_devices,
  get_remote_enabled,
  get_translation_enabled,
  get_translation_engine,
  get_translation_target_lang,
  on_model_download_progress,
  set_translation_home_lang,
  set_translation_target_lang,
  sherpa_onnx_get_models,
} from "@/lib/bridge";
import { Subscriptions } from "@/lib/frame/subscriptions";
import { languageStore, useT } from "@/lib/i18n";
import { providerFor } from "@/lib/recording/recorder";
import { isInstalledLocal, recordingActions as a, recordingStore, REMOTE_ASR_MODEL, type LocalSpeechModel } from "@/lib/recording/store";
import { FloatingBallToggle } from "@/components/transcribe/FloatingBallToggle";
import { RecordingControls } from "@/components/transcribe/RecordingControls";
import { RecordingStatusStrip } from "@/components/transcribe/RecordingStatusStrip";
import { chooseSelectedModel } from "@/lib/recording/select";
import { takeTrayStart } from "@/lib/recording/tray-start";
import { useRecorder } from "@/lib/recording/useRecorder";
import { remoteChoiceStore } from "@/lib/remote-models";
import { defaultTranslationTarget, translationLanguagesFor } from "@/lib/translation";
import { useStore } from "@/lib/store";
import { LiveTranscriptView } from "@/components/transcribe/LiveTranscriptView";
import type { SetupConfirm } from "@/components/transcribe/SetupDialog";
import { useAfterFirstPaint } from "@/lib/frame/first-paint";

// Closed at start: its code and its reads wait until the page is on screen.
const SetupDialog = lazy(() => import("@/components/transcribe/SetupDialog").then((m) => ({ default: m.SetupDialog })));

async function loadModels(): Promise<LocalSpeechModel[] | null> {
  try {
    const list = await sherpa_onnx_get_models<LocalSpeechModel[]>();
    a.setModels(list);
    return recordingStore.getState().models;
  } catch {
    return null;
  }
}

/** `onModelChosen` runs once the page has chosen the recognition model. */
function pageStart(onModelChosen: () => void): () => void {
  const subs = new Subscriptions();
  void (async () => {
    const models = (await loadModels()) ?? [];
    const config = await api_get_transcript_config<{ provider?: string; model?: string }>().catch(() => null);
    const remote = await get_remote_enabled<boolean>().then((v) => v === true, () => false);
    if (subs.isClosed) return;
    a.setSelectedModel(chooseSelectedModel(models, config, remote));
    onModelChosen();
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
  const rec = useRecorder();
  const [setupOpen, setSetupOpen] = useState(false);
  const reason = useStore(recordingStore, (s) => s.asrStopReason);
  const t = useT();
  const painted = useAfterFirstPaint();

  // A start asked for from the tray: the chosen model with the default devices, as the last
  // recording's set-up would have it.
  useEffect(() => pageStart(() => {
    if (!takeTrayStart() || recordingStore.getState().isRecording) return;
    void rec.startRecording({ modelName: recordingStore.getState().selectedModel });
  }), []);

  const confirmStart = (c: SetupConfirm) => {
    a.setMicMuted(c.micMuted);
    const model = c.model === "remote" ? REMOTE_ASR_MODEL : c.model;
    const remote = model.startsWith(REMOTE_ASR_MODEL);
    api_save_transcript_config(providerFor(model), model, null, remote ? remoteChoiceStore.getState().values.asr || null : null).catch(() => {});
    void rec.startRecording({ modelName: c.model, micDeviceName: c.micDevice, systemDeviceName: c.systemDevice, language: c.language });
  };

  return (
    <div className="flex h-full">
      <div className="custom-scrollbar w-fit overflow-y-auto px-5 pb-2 pt-8">
        <RecordingControls rec={rec} onOpenSetup={() => setSetupOpen(true)} />
      </div>
      <div className="flex min-w-0 flex-1 flex-col pb-5 pr-5">
        <div className="mb-3 mt-8 flex min-h-8 items-start gap-3">
          <RecordingStatusStrip />
          <FloatingBallToggle />
        </div>
        {rec.isRecording && !rec.isProcessing && reason && (
          <div className="mb-2 flex items-center gap-2 rounded-md border border-amber-300 bg-amber-50 px-3 py-1.5 text-sm text-amber-800">
            <AlertTriangle className="h-4 w-4" />
            {reason === "credits" ? t.recAsrStoppedCredits : reason === "config" || reason === "unavailable" ? t.recAsrStoppedConfig : t.recAsrStopped}
          </div>
        )}
        <div className="min-h-0 flex-1">
          <LiveTranscriptView />
        </div>
      </div>
      {(painted || setupOpen) && (
        <Suspense fallback={null}>
          <SetupDialog open={setupOpen} onOpenChange={setSetupOpen} onConfirm={confirmStart} />
        </Suspense>
      )}
    </div>
  );
}
