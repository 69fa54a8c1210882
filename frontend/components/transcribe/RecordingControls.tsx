"use client";

import { openSoundSettings } from "@/lib/frame/sound-settings";
import { Info, Languages, Mic, MicOff, Pause, Play, Square, Subtitles, Volume2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import {
  get_downloadable_models,
  get_remote_enabled,
  set_mic_mute,
  set_translation_enabled,
  start_audio_level_monitoring,
  stop_audio_level_monitoring,
  toggle_subtitle_window,
} from "@/lib/bridge";
import { pageSteps } from "@/lib/frame/step-clock";
import { fill, pickLang, useLanguage, useT } from "@/lib/i18n";
import { levelsToStore, readAudioLevels } from "@/lib/recording/level-feed";
import { switchAsrModel, switchValue } from "@/lib/recording/model-switch";
import { isRemoteModel } from "@/lib/recording/recorder";
import { recordingActions as a, recordingStore } from "@/lib/recording/store";
import { findRemoteModel, remoteModelLabel, remoteModelPriceLabel, useRemoteModelChoice } from "@/lib/remote-models";
import { useStore } from "@/lib/store";
import { installedLocalTranslationEngines, isCustomApiConfigured, translationLanguagesFor } from "@/lib/translation";
import { Button } from "@/lib/ui/button";
import { Select, SelectContent, SelectGroup, SelectItem, SelectLabel, SelectTrigger, SelectValue } from "@/lib/ui/select";
import { toast } from "@/lib/ui/toaster";
import { chooseEngineValue, chooseTarget, targetLabel } from "./TranslationChoices";

const TRANSLATE_OPTIONS = { usage: "translate" as const, excludeReasoning: true };

/** Level monitoring while a recording runs and the page is shown. */
function useLevelMonitoring(isRecording: boolean) {
  useEffect(() => {
    if (!isRecording) return;
    const { microphone, speaker } = recordingStore.getState().defaultDevices;
    const names = [microphone, speaker].filter((n): n is string => !!n);
    start_audio_level_monitoring(names.length > 0 ? names : ["Microphone"]).catch(() => {});
    // The meters are drawn between the pulses' steps, in rendering updates of their own.
    const toStore = levelsToStore((change) => pageSteps.between(change));
    const stopReading = readAudioLevels(toStore);
    return () => {
      stopReading();
      toStore.cancel();
      stop_audio_level_monitoring().catch(() => {});
      if (!recordingStore.getState().isRecording) {
        a.setAudioSpectrum([]);
        a.setAudioLevels({ mic: 0, system: 0 });
      }
    };
  }, [isRecording]);
}

export interface RecorderApi {
  isRecording: boolean;
  isPaused: boolean;
  isProcessing: boolean;
  shutdownProgress: number | null;
  stopRecording(): Promise<void>;
  togglePause(): Promise<void>;
}

export function RecordingControls({ rec, onOpenSetup }: { rec: RecorderApi; onOpenSetup(): void }) {
  const t = useT();
  const lang = useLanguage();
  // Field by field: the level events update the store 10 times a second, and none of them
  // should redraw these controls.
  const s = {
    isRecording: useStore(recordingStore, (x) => x.isRecording),
    isMicMuted: useStore(recordingStore, (x) => x.isMicMuted),
    translateEnabled: useStore(recordingStore, (x) => x.translateEnabled),
    translateTargetLang: useStore(recordingStore, (x) => x.translateTargetLang),
    translationEngine: useStore(recordingStore, (x) => x.translationEngine),
    models: useStore(recordingStore, (x) => x.models),
    selectedModel: useStore(recordingStore, (x) => x.selectedModel),
    defaultDevices: useStore(recordingStore, (x) => x.defaultDevices),
  };
  const remoteAsr = useRemoteModelChoice("asr");
  const remoteTranslate = useRemoteModelChoice("translate", TRANSLATE_OPTIONS);
  const [subtitleVisible, setSubtitleVisible] = useState(false);
  const [infoAnchor, setInfoAnchor] = useState<{ left: number; top: number } | null>(null);
  const [downloadable, setDownloadable] = useState<{ id: string; installed: boolean }[] | null>(null);
  const [remoteEnabled, setRemoteEnabled] = useState(false);
  const [customApi, setCustomApi] = useState(false);
  const [switching, setSwitching] = useState(false);
  const infoButton = useRef<HTMLButtonElement>(null);

  useLevelMonitoring(s.isRecording);
  useEffect(() => {
    get_downloadable_models<{ id: string; installed: boolean }[]>().then((l) => setDownloadable(Array.isArray(l) ? l : []), () => setDownloadable([]));
    get_remote_enabled<boolean>().then((v) => setRemoteEnabled(v === true), () => setRemoteEnabled(false));
  }, []);
  useEffect(() => {
    void isCustomApiConfigured().then(setCustomApi);
  }, [s.translateEnabled]);
  useEffect(() => {
    if (!s.isRecording) setInfoAnchor(null);
  }, [s.isRecording]);

  const flipMute = () => {
    const next = !s.isMicMuted;
    a.setMicMuted(next);
    set_mic_mute(next).catch(() => a.setMicMuted(!next));
  };
  const flipTranslate = () => {
    const next = !s.translateEnabled;
    a.setTranslateEnabled(next);
    set_translation_enabled(next).catch(() => a.setTranslateEnabled(!next));
  };
  const flipSubtitle = () => {
    const before = subtitleVisible;
    setSubtitleVisible(!before);
    toggle_subtitle_window<boolean>().then((v) => setSubtitleVisible(v === true), () => setSubtitleVisible(before));
  };

  // Live model switch entries.
  const raroModels = s.models.filter((m) => m.name.startsWith("r-aro-") && m.status !== "Missing");
  const entries: { value: string; label: string }[] = [
    ...raroModels.map((m) => ({ value: m.name, label: "R-ARO" + t.mdLocalSuffix })),
    ...(remoteEnabled ? remoteAsr.models.map((m) => ({ value: `remote:${m.id}`, label: remoteModelLabel(m) })) : []),
  ];
  const current = switchValue(s.selectedModel, remoteAsr.value);
  if (current !== "" && !entries.some((e) => e.value === current)) entries.push({ value: current, label: current });
  const switchable = isRemoteModel(s.selectedModel) || s.selectedModel.startsWith("r-aro-");
  const onSwitch = async (entry: string) => {
    if (entry === "" || entry === current || switching) return;
    setSwitching(true);
    const failure = await switchAsrModel(entry);
    if (failure === null) toast.success(t.recAsrSwitched);
    else toast.error(fill(t.recAsrSwitchFailed, { error: failure }));
    setSwitching(false);
  };

  // Engine select entries.
  const installed = downloadable === null ? ["opus", "hymt2"] : installedLocalTranslationEngines(downloadable);
  const engineValue = s.translationEngine === "remote" ? `remote:${remoteTranslate.value}` : s.translationEngine;
  const engineKnown = [...installed, ...(customApi ? ["custom-api"] : []), ...(remoteEnabled ? remoteTranslate.models.map((m) => `remote:${m.id}`) : [])];

  const remoteModel = findRemoteModel(remoteAsr.models, remoteAsr.value);
  const remoteSel = isRemoteModel(s.selectedModel);
  const modelName = remoteSel ? (remoteModel ? remoteModelLabel(remoteModel) : t.recRemoteModel)
    : s.selectedModel === "r-aro-480ms" ? t.recModelXAsr + t.mdLocalSuffix
    : s.selectedModel === "sense-voice" ? t.recModelSenseVoice + t.mdLocalSuffix
    : s.selectedModel || t.recNoModel;
  const streaming = (remoteSel && remoteModel?.mode === "streaming") || s.selectedModel.startsWith("r-aro-");
  const langs = remoteSel ? (remoteModel?.languages ? pickLang(remoteModel.languages.trim(), lang) : "") : s.selectedModel.startsWith("r-aro-") ? t.recLangsXAsr : s.selectedModel === "sense-voice" ? t.recLangsSenseVoice : "";
  const desc = remoteSel ? (remoteModel ? `${t.recBadgeRemote} · ${remoteModelPriceLabel(remoteModel, t)}` : "") : s.selectedModel.startsWith("r-aro-") ? t.recXAsrDesc : s.selectedModel === "sense-voice" ? t.recSenseVoiceDesc : "";
  const engineName = s.translationEngine === "opus" ? t.recEngineOpus : s.translationEngine === "hymt2" ? t.recEngineHymt2 : s.translationEngine === "remote" ? t.recEngineRemote : t.recEngineCustomApi;
  const targets = translationLanguagesFor(s.translationEngine);
  const progress = rec.shutdownProgress;

  // The column is at least 120 px wide, wider where a language's label needs it; every control
  // takes its width, and the choice boxes (w-0 min-w-full) never widen it themselves.
  return (
    <div className="flex w-fit min-w-[120px] flex-col gap-2">
      {!rec.isRecording ? (
        <Button disabled={rec.isProcessing} onClick={onOpenSetup} data-testid="main-button">
          <Mic />{rec.isProcessing ? t.recPreparing : t.recStart}
        </Button>
      ) : (
        <Button variant="destructive" disabled={rec.isProcessing} onClick={() => void rec.stopRecording()} data-testid="main-button">
          <Square className="fill-current" />
          {rec.isProcessing ? `${t.recStopSaving}${typeof progress === "number" && progress > 0 ? ` ${Math.round(progress)}%` : ""}` : t.recStop}
        </Button>
      )}
      {rec.isRecording && (
        <>
          <Button variant="outline" disabled={rec.isProcessing} onClick={() => void rec.togglePause()}>
            {rec.isPaused ? <Play /> : <Pause />}{rec.isPaused ? t.recResume : t.recPause}
          </Button>
          <Button variant={s.isMicMuted ? "secondary" : "outline"} disabled={rec.isProcessing} onClick={flipMute}>
            {s.isMicMuted ? <MicOff /> : <Mic />}{s.isMicMuted ? t.recMuted : t.recMute}
          </Button>
          <div className="w-0 min-w-full text-xs">
            <div className="mb-1 text-muted-foreground">{t.recAsrSwitchLabel}</div>
            <Select value={current} onValueChange={(v) => void onSwitch(v)} disabled={switching || !switchable}>
              <SelectTrigger title={!switchable ? t.recAsrSwitchStreamingOnly : undefined}><SelectValue /></SelectTrigger>
              <SelectContent>
                {entries.map((e) => <SelectItem key={e.value} value={e.value}>{e.label}</SelectItem>)}
              </SelectContent>
            </Select>
            {switching && <div className="mt-1 text-muted-foreground">{t.recAsrSwitching}</div>}
          </div>
          <Button variant={s.translateEnabled ? "secondary" : "outline"} title={t.recTranslateTitle} onClick={flipTranslate}>
            <Languages />{s.translateEnabled ? t.recTranslating : t.recTranslate}
          </Button>
          <Button variant={subtitleVisible ? "secondary" : "outline"} title={t.recSubtitleTitle} onClick={flipSubtitle}>
            <Subtitles />{t.recSubtitle}
          </Button>
          {s.translateEnabled && (
            <div className="w-0 min-w-full space-y-1 text-xs">
              <Select value={s.translateTargetLang} onValueChange={chooseTarget}>
                <SelectTrigger title={t.recTargetLang}><SelectValue /></SelectTrigger>
                <SelectContent>{targets.map((c) => <SelectItem key={c} value={c}>{targetLabel(c, t)}</SelectItem>)}</SelectContent>
              </Select>
              <div className="text-muted-foreground">{t.recTranslateModelLabel}</div>
              <Select value={engineValue} onValueChange={chooseEngineValue}>
                <SelectTrigger><SelectValue /></SelectTrigger>
                <SelectContent>
                  {installed.includes("opus") && <SelectItem value="opus">{t.recEngineOpus}</SelectItem>}
                  {installed.includes("hymt2") && <SelectItem value="hymt2">{t.recEngineHymt2}</SelectItem>}
                  {remoteEnabled && remoteTranslate.models.length > 0 && (
                    <SelectGroup>
                      <SelectLabel>{t.recAsrGroupRemote}</SelectLabel>
                      {remoteTranslate.models.map((m) => <SelectItem key={m.id} value={`remote:${m.id}`}>{remoteModelLabel(m)}</SelectItem>)}
                    </SelectGroup>
                  )}
                  {customApi && <SelectItem value="custom-api">{t.recEngineCustomApi}</SelectItem>}
                  {!engineKnown.includes(engineValue) && (
                    <SelectItem value={engineValue}>{s.translationEngine === "remote" ? t.recEngineRemote : engineValue}</SelectItem>
                  )}
                </SelectContent>
              </Select>
            </div>
          )}
          <Button variant="outline" title={t.recOpenSoundTitle} onClick={openSoundSettings}>
            <Volume2 />{t.recAudioDevices}
          </Button>
          <Button ref={infoButton} variant="ghost"
            onClick={() => {
              if (infoAnchor) return setInfoAnchor(null);
              const r = infoButton.current!.getBoundingClientRect();
              setInfoAnchor({ left: r.left, top: r.bottom + 4 });
            }}>
            <Info />{t.recInfoToggle}
          </Button>
        </>
      )}
      {infoAnchor && (
        <div className="fixed z-[100] w-[280px] space-y-1 rounded-lg border bg-popover p-3 text-xs shadow-lg" style={infoAnchor} data-testid="info-popover">
          <div><span className="font-medium">{t.recLabelAsr}</span>{modelName} · {streaming ? t.recBadgeStreaming : t.recBadgeBatch}</div>
          {langs && <div><span className="font-medium">{t.recLabelLangs}</span>{langs}</div>}
          {desc && <div className="text-muted-foreground">{desc}</div>}
          <hr />
          <div><span className="font-medium">{t.recTranslate}: </span>
            {s.translateEnabled ? `${engineName} · ${targets.includes(s.translateTargetLang) ? targetLabel(s.translateTargetLang, t) : s.translateTargetLang}` : t.recInfoTranslateOff}
          </div>
          <div className="break-all" title={t.recLabelMic + (s.defaultDevices.microphone ?? t.recNoDevice)}><span className="font-medium">{t.recLabelMic}</span>{s.defaultDevices.microphone ?? t.recNoDevice}</div>
          <div className="break-all" title={t.recLabelSpeaker + (s.defaultDevices.speaker ?? t.recNoDevice)}><span className="font-medium">{t.recLabelSpeaker}</span>{s.defaultDevices.speaker ?? t.recNoDevice}</div>
          <div><span className="font-medium">{t.recInfoRemoteLabel}: </span>
            {remoteEnabled ? (remoteAsr.models.length > 0 ? t.recInfoRemoteOnline : t.recInfoRemoteOffline) : t.recInfoRemoteDisabled}
          </div>
        </div>
      )}
    </div>
  );
}
