"use client";

import { openSoundSettings } from "@/lib/frame/sound-settings";
import { Activity, Cloud, HardDrive, Mic, MonitorSpeaker } from "lucide-react";
import { useRouter } from "next/navigation";
import { useEffect, useState } from "react";
import {
  get_audio_devices,
  get_default_audio_devices,
  get_downloadable_models,
  get_remote_enabled,
  get_remote_usage,
  set_translation_enabled,
  summary_get_config,
  warm_remote_streaming,
} from "@/lib/bridge";
import { fill, pickLang, useLanguage, useT } from "@/lib/i18n";
import { creditEstimate } from "@/lib/recording/credit";
import { recordingActions as a, recordingStore, REMOTE_ASR_MODEL } from "@/lib/recording/store";
import { findRemoteModel, remoteModelLabel, remoteModelOptionLabel, remoteModelPriceLabel, useRemoteModelChoice } from "@/lib/remote-models";
import { languageDisplayName, normaliseAsrChoice, orderLanguageCodes, useSpeechModelOptions } from "@/lib/speech-models";
import { safeStorage, useStore } from "@/lib/store";
import { installedLocalTranslationEngines, isCustomApiConfigured, translationLanguagesFor } from "@/lib/translation";
import { Badge } from "@/lib/ui/badge";
import { Button } from "@/lib/ui/button";
import { cn } from "@/lib/ui/cn";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/lib/ui/dialog";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/lib/ui/select";
import { ModelCard } from "@/components/speech/ModelCard";
import { RecognitionLanguagePicker } from "@/components/speech/RecognitionLanguagePicker";
import { SpeechModelChooser } from "@/components/speech/SpeechModelChooser";
import { VoiceModelTestDialog } from "@/components/speech/VoiceModelTestDialog";
import { chooseEngine, chooseTarget, repairTarget, targetLabel } from "./TranslationChoices";

export interface SetupConfirm {
  model: string;
  micDevice: string | null;
  systemDevice: string | null;
  language: string;
  micMuted: boolean;
}

export interface AudioDevice {
  name: string;
  device_type: string;
}

const DEFAULT_DEVICE = "__default__";
const TRANSLATE_OPTIONS = { usage: "translate" as const, excludeReasoning: true };

// Shared by every estimate of this page load: the balance is read at most once a minute.
let creditCache: { at: number; credits: number } | null = null;

export async function readBalance(now: () => number = Date.now): Promise<number | null> {
  if (creditCache && now() - creditCache.at < 60_000) return creditCache.credits;
  const began = now();
  try {
    if ((await get_remote_enabled<boolean>()) !== true) return null;
    const usage = await get_remote_usage<{ credits?: unknown }>();
    const credits = Number(usage?.credits);
    if (typeof usage?.credits !== "number" && typeof usage?.credits !== "string") return null;
    if (!Number.isFinite(credits)) return null;
    creditCache = { at: began, credits };
    return credits;
  } catch {
    return null;
  }
}

export function SetupDialog({ open, onOpenChange, onConfirm }: { open: boolean; onOpenChange(open: boolean): void; onConfirm(c: SetupConfirm): void }) {
  const t = useT();
  const lang = useLanguage();
  const router = useRouter();
  const options = useSpeechModelOptions("realtime", t);
  const remoteTranslate = useRemoteModelChoice("translate", TRANSLATE_OPTIONS);
  const selected = useStore(recordingStore, (s) => s.selectedModel);
  const muted = useStore(recordingStore, (s) => s.isMicMuted);
  const translateEnabled = useStore(recordingStore, (s) => s.translateEnabled);
  const target = useStore(recordingStore, (s) => s.translateTargetLang);
  const engine = useStore(recordingStore, (s) => s.translationEngine);
  const defaults = useStore(recordingStore, (s) => s.defaultDevices);
  const [tab, setTab] = useState<"asr" | "translate" | "audio">("asr");
  const [chosen, setChosen] = useState("");
  const [touched, setTouched] = useState(false);
  const [micDevice, setMicDevice] = useState("");
  const [systemDevice, setSystemDevice] = useState("");
  const [language, setLanguage] = useState("auto");
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  const [downloadable, setDownloadable] = useState<{ id: string; installed: boolean }[] | null>(null);
  const [customApi, setCustomApi] = useState(false);
  const [customSummary, setCustomSummary] = useState<{ endpoint?: string; model?: string } | null>(null);
  const [testOpen, setTestOpen] = useState(false);
  const [balance, setBalance] = useState<number | null>(null);

  useEffect(() => {
    get_downloadable_models<{ id: string; installed: boolean }[]>().then((l) => setDownloadable(Array.isArray(l) ? l : []), () => setDownloadable([]));
  }, []);

  useEffect(() => {
    if (!open) return;
    setTab("asr");
    setTouched(false);
    setMicDevice("");
    setSystemDevice("");
    setLanguage("auto");
    a.setMicMuted(safeStorage.get("zel.recordingMicMute") === null ? true : safeStorage.get("zel.recordingMicMute") === "1");
    get_audio_devices<AudioDevice[]>().then((l) => setDevices(Array.isArray(l) ? l : []), () => setDevices([]));
    get_default_audio_devices<{ microphone: string | null; speaker: string | null }>().then((d) => a.setDefaultDevices(d), () => {});
    void isCustomApiConfigured().then(setCustomApi);
    summary_get_config<{ endpoint?: string; model?: string } | null>().then((c) => setCustomSummary(c ? { endpoint: c.endpoint, model: c.model } : null), () => setCustomSummary(null));
    warm_remote_streaming();
    repairTarget(recordingStore.getState().translationEngine);
  }, [open]);

  const fallback = [safeStorage.get("zel.lastAsrModel"), selected].map(normaliseAsrChoice).find((c) => c !== "" && options.isValid(c));
  const shown = touched ? chosen : (fallback ?? options.defaultChoice());
  const remoteShown = normaliseAsrChoice(shown) === "remote";
  const canStart = shown !== "" && (remoteShown ? options.remoteAvailable && options.remoteAsr.value !== "" : options.localModels.some((m) => m.name === shown && m.status !== "Missing"));
  const supported = options.supportedLanguages(shown);

  useEffect(() => {
    if (!open || !remoteShown || !options.remoteEnabled) return;
    let live = true;
    void readBalance().then((b) => live && setBalance(b));
    return () => {
      live = false;
    };
  }, [open, remoteShown, options.remoteEnabled, options.remoteAsr.value]);
  const estimate = remoteShown && options.remoteEnabled && balance !== null ? creditEstimate(balance, findRemoteModel(options.remoteAsr.models, options.remoteAsr.value), t) : null;

  const pick = (c: string) => {
    setChosen(c);
    setTouched(true);
  };
  const setTranslate = (on: boolean) => {
    a.setTranslateEnabled(on);
    set_translation_enabled(on).catch(() => a.setTranslateEnabled(!on));
    void isCustomApiConfigured().then(setCustomApi);
  };
  const installed = downloadable === null ? ["opus", "hymt2"] : installedLocalTranslationEngines(downloadable);
  const chosenRemote = findRemoteModel(remoteTranslate.models, remoteTranslate.value);

  const deviceSelect = (type: string, value: string, onChange: (v: string) => void, label: string, Icon: typeof Mic) => (
    <label className="block text-sm">
      <span className="flex items-center gap-1.5"><Icon className="h-4 w-4" />{label}</span>
      <Select value={value || DEFAULT_DEVICE} onValueChange={(v) => onChange(v === DEFAULT_DEVICE ? "" : v)}>
        <SelectTrigger className="mt-1"><SelectValue /></SelectTrigger>
        <SelectContent>
          <SelectItem value={DEFAULT_DEVICE}>{t.recSystemDefault}</SelectItem>
          {devices.filter((d) => d.device_type === type).map((d) => <SelectItem key={d.name} value={d.name}>{d.name}</SelectItem>)}
        </SelectContent>
      </Select>
    </label>
  );

  return (
    <>
      <Dialog open={open} onOpenChange={onOpenChange}>
        <DialogContent className="flex max-h-[86vh] w-[860px] max-w-[94vw] flex-col" data-testid="setup-dialog">
          <DialogHeader>
            <DialogTitle>{t.recSetupTitle}</DialogTitle>
            <DialogDescription>{t.recSetupDesc}</DialogDescription>
          </DialogHeader>
          <div className="flex gap-4 border-b text-sm" role="tablist">
            {(["asr", "translate", "audio"] as const).map((id) => (
              <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}
                className={cn("-mb-px border-b-2 px-1 pb-2", tab === id ? "border-primary text-foreground" : "border-transparent text-muted-foreground")}>
                {id === "asr" ? t.recTabAsr : id === "translate" ? t.recTabTranslate : t.recTabAudio}
              </button>
            ))}
          </div>
          <div className="custom-scrollbar min-h-60 flex-1 overflow-y-auto pr-1">
            {tab === "asr" && (
              <div className="space-y-3">
                <p className="text-xs text-muted-foreground">{t.recModelPickTips}</p>
                <SpeechModelChooser value={shown} onChange={pick} scene="realtime" language={language} onLanguageChange={setLanguage} showLanguagePicker={false} />
              </div>
            )}
            {tab === "translate" && (
              <div className="space-y-3">
                <div className="flex flex-wrap items-center gap-4">
                  <label className="flex items-center gap-2 text-sm">
                    <input type="checkbox" checked={translateEnabled} onChange={(e) => setTranslate(e.target.checked)} />
                    {t.recTranslateCheck}
                  </label>
                  <span className="flex items-center gap-2 text-sm">
                    {t.recTargetLang}
                    <Select value={target} onValueChange={chooseTarget}>
                      <SelectTrigger className="min-w-[110px]"><SelectValue /></SelectTrigger>
                      <SelectContent>
                        {translationLanguagesFor(engine).map((c) => <SelectItem key={c} value={c}>{targetLabel(c, t)}</SelectItem>)}
                      </SelectContent>
                    </Select>
                  </span>
                </div>
                <div className="flex items-center gap-2 text-sm font-medium"><HardDrive className="h-4 w-4" />{t.recAsrGroupLocal}<Badge variant="success">{t.recBadgeLocalFree}</Badge></div>
                <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
                  {installed.includes("hymt2") && (
                    <ModelCard title={"Hy-MT2" + t.mdLocalSuffix} description={t.recEngineHymt2}
                      badges={[{ text: t.recRecommended.trim(), tone: "recommended" }, { text: t.recBadgeLocalFree, tone: "local" }]}
                      active={engine === "hymt2"} onClick={() => chooseEngine("hymt2")} />
                  )}
                  {installed.includes("opus") && (
                    <ModelCard title={"OPUS-MT" + t.mdLocalSuffix} description={t.recEngineOpus}
                      badges={[{ text: t.recBadgeLocalFree, tone: "local" }]} active={engine === "opus"} onClick={() => chooseEngine("opus")} />
                  )}
                </div>
                <div className="space-y-2 rounded-lg border p-3">
                  <div className="flex items-center gap-2 text-sm font-medium"><Cloud className="h-4 w-4" />{t.recAsrGroupRemote}<Badge variant="secondary">{t.recBadgeRemote}</Badge></div>
                  {options.remoteEnabled && remoteTranslate.models.length > 0 && (
                    <>
                      <Select value={remoteTranslate.value} onValueChange={remoteTranslate.set}>
                        <SelectTrigger><SelectValue /></SelectTrigger>
                        <SelectContent>
                          {remoteTranslate.models.map((m) => <SelectItem key={m.id} value={m.id}>{remoteModelOptionLabel(m, t)}</SelectItem>)}
                        </SelectContent>
                      </Select>
                      {chosenRemote && (
                        <ModelCard title={remoteModelLabel(chosenRemote)}
                          badges={[{ text: t.recBadgeRemote, tone: "remote" }, ...(chosenRemote.recommended ? [{ text: t.recRecommended.trim(), tone: "recommended" as const }] : [])]}
                          tags={chosenRemote.tags}
                          languages={chosenRemote.languages ? fill(t.recLangSupported, { list: pickLang(chosenRemote.languages, lang) }) : undefined}
                          collapsibleLanguages priceLabel={remoteModelPriceLabel(chosenRemote, t)}
                          active={engine === "remote"} onClick={() => chooseEngine("remote")} />
                      )}
                    </>
                  )}
                  <ModelCard title={t.recEngineCustomApi} badges={[{ text: t.recEngineCustomApi, tone: "remote" }]}
                    description={customApi && customSummary ? [customSummary.endpoint, customSummary.model].filter((x) => x && x.trim() !== "").join(" · ") : t.trCustomApiNotConfigured}
                    active={engine === "custom-api"}
                    onClick={() => (customApi ? chooseEngine("custom-api") : router.push("/settings/?tab=customApi"))} />
                </div>
              </div>
            )}
            {tab === "audio" && (
              <div className="space-y-3">
                {deviceSelect("Input", micDevice, setMicDevice, t.recMic, Mic)}
                {deviceSelect("Output", systemDevice, setSystemDevice, t.recSystemAudio, MonitorSpeaker)}
                <label className="block text-sm">
                  {t.recRecogLang}
                  <Select value={language} onValueChange={setLanguage} disabled={supported.length === 0}>
                    <SelectTrigger className="mt-1" title={supported.length === 0 ? t.recLangAutoOnly : undefined}><SelectValue /></SelectTrigger>
                    <SelectContent>
                      <SelectItem value="auto">{t.recLangAuto}</SelectItem>
                      {orderLanguageCodes(supported).map((c) => <SelectItem key={c} value={c}>{languageDisplayName(c, lang)}</SelectItem>)}
                    </SelectContent>
                  </Select>
                </label>
                <label className="flex items-center gap-2 text-sm">
                  <input type="checkbox" checked={muted} onChange={(e) => {
                    a.setMicMuted(e.target.checked);
                    safeStorage.set("zel.recordingMicMute", e.target.checked ? "1" : "0");
                  }} />
                  {t.recMuteOnStart}
                </label>
                <p className="text-xs text-muted-foreground">
                  {fill(t.recCurrentDefault, { mic: defaults.microphone ?? t.recNoDevice, speaker: defaults.speaker ?? t.recNoDevice })}{" "}
                  <button type="button" className="text-primary underline" onClick={openSoundSettings}>{t.recSoundSettings}</button>
                </p>
              </div>
            )}
          </div>
          <div className="flex flex-wrap items-center justify-end gap-2 border-t pt-3">
            <RecognitionLanguagePicker value={language} onChange={setLanguage} supported={supported} showSupported={false} className="mr-auto" />
            {estimate && (
              <div className="min-w-0 max-w-xs text-right">
                <div title={estimate.text} className={cn("truncate text-[11px]", estimate.tooLow ? "text-red-600" : "text-muted-foreground")}>{estimate.text}</div>
                <div className="hidden text-[10px] text-muted-foreground sm:block">{t.recCreditEstimateHint}</div>
              </div>
            )}
            <Button variant="outline" onClick={() => onOpenChange(false)}>{t.comCancel}</Button>
            <Button variant="outline" disabled={!canStart} title={t.recTestEntryHint} onClick={() => setTestOpen(true)}>
              <Activity />{t.recAudioSelfTest}
            </Button>
            <Button className="min-w-[120px]" disabled={!canStart} data-testid="setup-start"
              onClick={() => {
                safeStorage.set("zel.lastAsrModel", shown);
                onOpenChange(false);
                onConfirm({ model: shown, micDevice: micDevice || null, systemDevice: systemDevice || null, language, micMuted: recordingStore.getState().isMicMuted });
              }}>
              {t.recStart}
            </Button>
          </div>
        </DialogContent>
      </Dialog>
      <VoiceModelTestDialog open={testOpen} onOpenChange={setTestOpen}
        modelName={shown === "remote" ? REMOTE_ASR_MODEL : shown} modelDisplayName={options.label(shown)}
        asrValue={shown} onAsrChange={pick}
        remoteAsrValue={options.remoteAsr.value} onRemoteAsrChange={options.remoteAsr.set}
        devices={devices} micDevice={micDevice} systemDevice={systemDevice} onMicDeviceChange={setMicDevice} onSystemDeviceChange={setSystemDevice} />
    </>
  );
}
