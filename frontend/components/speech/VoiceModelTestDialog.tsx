"use client";

import { Activity, AlertCircle, Play, Volume2 } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { replay_audio_test } from "@/lib/bridge";
import { errorText } from "@/lib/frame/subscriptions";
import { asideOf, fill, pickLang, useLanguage, useT } from "@/lib/i18n";
import { findRemoteModel, remoteModelLabel, remoteModelPriceLabel } from "@/lib/remote-models";
import { asrModelLabel, languageDisplayName, normaliseAsrChoice, useSpeechModelOptions } from "@/lib/speech-models";
import { energyBar, initialVoiceTest, testLanguages, VoiceTestRun, type VoiceTestState } from "@/lib/speech-models/voice-test";
import { safeStorage } from "@/lib/store";
import { Button } from "@/lib/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/lib/ui/dialog";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/lib/ui/select";

const LANGUAGE_KEY = "zel.lastAudioTestLanguage";
const DEFAULT_DEVICE = "__default__";

export const TEST_REFERENCE_TEXTS: Record<string, string> = {
  zh: "你好，我是安娜，欢迎使用语音识别测试。 今天的会议定在下午三点，地点是第三会议室。",
  en: "The tribal chieftain called for the boy and presented him with 50 pieces of gold.",
};

const mmss = (s: number) => {
  const t = Math.max(0, Math.floor(s));
  return `${String(Math.floor(t / 60)).padStart(2, "0")}:${String(t % 60).padStart(2, "0")}`;
};

export interface VoiceModelTestDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  modelName: string;
  modelDisplayName: string;
  asrValue: string;
  onAsrChange(v: string): void;
  remoteAsrValue: string;
  onRemoteAsrChange(id: string): void;
  devices: { name: string; device_type: string }[];
  micDevice: string;
  systemDevice: string;
  onMicDeviceChange(v: string): void;
  onSystemDeviceChange(v: string): void;
}

function EnergyTrace({ peak, active }: { peak: number; active: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const samples = useRef<{ t: number; peak: number; active: boolean }[]>([]);
  useEffect(() => {
    const c = canvas.current;
    const ctx = c?.getContext("2d");
    if (!c || !ctx) return;
    const list = samples.current;
    list.push({ t: performance.now(), peak, active });
    if (list.length > 80) list.splice(0, list.length - 80);
    if (!active && list.slice(-10).every((s) => s.peak < 0.001)) {
      ctx.clearRect(0, 0, c.width, c.height);
      return;
    }
    const w = Math.round(c.clientWidth);
    const h = Math.round(c.clientHeight);
    if (w > 0 && (c.width !== w || c.height !== h)) {
      c.width = w;
      c.height = h;
    }
    const start = performance.now() - 5000;
    const m = c.height / 2;
    ctx.clearRect(0, 0, c.width, c.height);
    ctx.setLineDash([2, 4]);
    ctx.strokeStyle = "rgba(128,128,128,0.15)";
    ctx.beginPath();
    ctx.moveTo(0, m);
    ctx.lineTo(c.width, m);
    ctx.stroke();
    ctx.setLineDash([]);
    for (const s of list) {
      if (s.t < start) continue;
      const x = ((s.t - start) / 5000) * c.width;
      const bar = energyBar(s.peak, m - 4);
      ctx.globalAlpha = s.active ? 1 : 0.35;
      ctx.fillStyle = bar.color;
      ctx.fillRect(x - 1.5, m - bar.half, 3, bar.half * 2);
    }
    ctx.globalAlpha = 1;
  }, [peak, active]);
  return <canvas ref={canvas} width={400} height={52} className="h-8 w-full rounded border" />;
}

export function VoiceModelTestDialog(p: VoiceModelTestDialogProps) {
  const t = useT();
  const lang = useLanguage();
  const o = useSpeechModelOptions("realtime", t);
  const [started, setStarted] = useState(false);
  const [retest, setRetest] = useState(0);
  const [stored, setStored] = useState(() => safeStorage.get(LANGUAGE_KEY) ?? "");
  const [state, setState] = useState<VoiceTestState>(initialVoiceTest());
  const run = useRef<VoiceTestRun | null>(null);
  const list = useRef<HTMLDivElement>(null);

  const languages = testLanguages(o.supportedLanguages(p.asrValue), stored, lang);
  const testLanguage = languages.initial;
  const remote = normaliseAsrChoice(p.asrValue) === "remote";

  useEffect(() => {
    if (!p.open || !started) return;
    const r = new VoiceTestRun(setState);
    run.current = r;
    void r.start({ modelName: p.modelName, micDevice: p.micDevice || null, systemDevice: p.systemDevice || null, remoteAsrModel: p.remoteAsrValue || null, language: testLanguage });
    return () => {
      r.end();
      run.current = null;
      setState(initialVoiceTest());
    };
  }, [p.open, started, retest]); // eslint-disable-line react-hooks/exhaustive-deps

  // Any change of what is tested ends the running test.
  useEffect(() => setStarted(false), [p.asrValue, p.remoteAsrValue, p.micDevice, p.systemDevice, testLanguage]);
  useEffect(() => {
    if (!p.open) {
      setStarted(false);
      setRetest(0);
    }
  }, [p.open]);
  useLayoutEffect(() => {
    if (list.current) list.current.scrollTop = list.current.scrollHeight;
  }, [state.segments]);

  const running = started && !state.finished;
  const played = (state.progress / 100) * state.duration;
  const selectValue = remote ? `remote:${p.remoteAsrValue}` : p.asrValue;
  const remoteModel = findRemoteModel(o.remoteAsr.models, p.remoteAsrValue);
  const reference = testLanguage ? (TEST_REFERENCE_TEXTS[testLanguage] ?? "") : "";

  const device = (type: string, value: string, onChange: (v: string) => void, label: string) => (
    <label className="block text-xs">
      {label}
      <Select value={value || DEFAULT_DEVICE} onValueChange={(v) => onChange(v === DEFAULT_DEVICE ? "" : v)}>
        <SelectTrigger className="mt-1"><SelectValue /></SelectTrigger>
        <SelectContent>
          <SelectItem value={DEFAULT_DEVICE}>{t.recSystemDefault}</SelectItem>
          {p.devices.filter((d) => d.device_type === type).map((d) => <SelectItem key={d.name} value={d.name}>{d.name}</SelectItem>)}
        </SelectContent>
      </Select>
    </label>
  );

  return (
    <Dialog open={p.open} onOpenChange={(v) => { if (!v && state.isLoading) return; p.onOpenChange(v); }}>
      <DialogContent className="max-h-[90vh] max-w-3xl overflow-y-auto p-4" data-testid="voice-test">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2"><Activity className="h-4 w-4" />{t.recTestTitle}</DialogTitle>
          <DialogDescription>{t.recTestDesc}</DialogDescription>
        </DialogHeader>
        <div className="grid gap-4 md:grid-cols-2">
          <div className="space-y-3 rounded-lg border p-3">
            <label className="block text-xs">
              {t.recTestModelLabel}
              <Select value={selectValue} onValueChange={(v) => {
                if (v.startsWith("remote:")) {
                  p.onRemoteAsrChange(v.slice(7));
                  p.onAsrChange("remote");
                } else p.onAsrChange(v);
              }}>
                <SelectTrigger className="mt-1"><SelectValue /></SelectTrigger>
                <SelectContent>
                  {o.localModels.map((m) => (
                    <SelectItem key={m.name} value={m.name} disabled={m.status === "Missing"}>
                      {asrModelLabel(m.name, t) + t.mdLocalSuffix + (m.status === "Missing" ? ` · ${t.recNotDownloaded}` : "")}
                    </SelectItem>
                  ))}
                  {o.remoteAvailable && o.remoteAsr.models.map((m) => <SelectItem key={m.id} value={`remote:${m.id}`}>{remoteModelLabel(m)}</SelectItem>)}
                </SelectContent>
              </Select>
            </label>
            <div className="rounded-md bg-muted/50 p-2 text-xs text-muted-foreground">
              {remote && remoteModel ? (
                <>
                  <div className="font-medium text-foreground">{remoteModelLabel(remoteModel)} · {remoteModel.mode === "streaming" ? t.recBadgeStreaming : t.recBadgeBatch}</div>
                  {remoteModel.languages && <div>{fill(t.recLangSupported, { list: pickLang(remoteModel.languages, lang) })}</div>}
                  <div>{remoteModelPriceLabel(remoteModel, t)}</div>
                </>
              ) : p.asrValue ? (
                <>
                  <div className="font-medium text-foreground">{o.label(p.asrValue)} · {p.asrValue.startsWith("r-aro-") ? t.recBadgeStreaming : t.recBadgeBatch} · {t.recBadgeLocalFree}</div>
                  <div>{fill(t.recLangSupported, { list: p.asrValue.startsWith("r-aro-") ? t.recLangsXAsr : t.recLangsSenseVoice })}</div>
                </>
              ) : null}
            </div>
            {testLanguage && (
              <label className="block text-xs">
                {t.recTestLangLabel}
                <Select value={testLanguage} onValueChange={(v) => { setStored(v); safeStorage.set(LANGUAGE_KEY, v); }}>
                  <SelectTrigger className="mt-1"><SelectValue /></SelectTrigger>
                  <SelectContent>
                    {languages.list.map((c) => <SelectItem key={c} value={c}>{languageDisplayName(c, lang)}</SelectItem>)}
                  </SelectContent>
                </Select>
              </label>
            )}
            {device("Input", p.micDevice, p.onMicDeviceChange, t.recMic)}
            {device("Output", p.systemDevice, p.onSystemDeviceChange, t.recSystemAudio)}
            {running ? (
              <p className="text-xs text-muted-foreground">{state.isLoading ? t.recTestLoadingModel : t.recTestWaiting}</p>
            ) : (
              <Button size="sm" disabled={!p.asrValue} onClick={() => { if (started) setRetest((n) => n + 1); setStarted(true); }}>
                {started ? t.recTestRetest : t.recTestStart}
              </Button>
            )}
            <div className="text-xs">{t.recTestEnergy}</div>
            <EnergyTrace peak={state.levelPeak} active={state.levelActive} />
          </div>
          <div className="space-y-3">
            <div className="flex items-center gap-2 rounded-lg border p-2 text-xs">
              <button type="button" className="rounded-full border p-1.5 disabled:opacity-50"
                title={state.isPlaying ? t.recTestPlaying : t.recTestReplay} aria-label={state.isPlaying ? t.recTestPlaying : t.recTestReplay}
                disabled={state.isLoading || state.isPlaying || !started || state.finished}
                onClick={() => {
                  run.current?.resetPlayback();
                  replay_audio_test().catch((e) => run.current?.fail(errorText(e)));
                }}>
                {state.isPlaying ? <Volume2 className="h-3.5 w-3.5" /> : <Play className="h-3.5 w-3.5" />}
              </button>
              <span className="truncate">{testLanguage ? `example_audio_${testLanguage}.wav` : "example_audio.wav"}</span>
              <div className="h-1 flex-1 rounded bg-muted"><div className="h-1 rounded bg-primary" style={{ width: `${state.progress}%` }} /></div>
              <span className="tabular-nums">{mmss(Math.max(0, state.duration - played))} / {mmss(state.duration)}</span>
            </div>
            <div className="rounded-lg border p-2">
              <div className="text-xs font-medium">{t.recTestResultLabel}{asideOf(lang, p.modelDisplayName)}</div>
              <div ref={list} className="custom-scrollbar mt-1 max-h-[260px] min-h-[140px] overflow-y-auto text-sm">
                {state.segments.length === 0 ? (
                  <p className="text-xs text-muted-foreground">{started ? (state.isLoading ? t.recTestLoadingModel : t.recTestWaiting) : t.recTestIdleHint}</p>
                ) : (
                  state.segments.map((l) => (
                    <div key={l.id} className={l.is_partial ? "italic text-muted-foreground" : "flex gap-2"}>
                      {!l.is_partial && l.audio_start_time > 0 && (
                        <span className="w-[50px] shrink-0 text-right font-mono text-xs text-muted-foreground">
                          {Math.floor(l.audio_start_time / 60)}:{String(Math.floor(l.audio_start_time % 60)).padStart(2, "0")}
                        </span>
                      )}
                      <span>{l.text}</span>
                    </div>
                  ))
                )}
              </div>
              {state.finished && <p className="mt-1 text-xs text-muted-foreground">{t.recTestAutoStopped}</p>}
            </div>
            {reference.trim() !== "" && (
              <div className="rounded-lg border p-2 text-xs">
                <div className="font-medium">{t.recTestRefText}</div>
                <p>{reference}</p>
                <p className="text-[10px] text-muted-foreground">{t.recTestRefDisclaimer}</p>
              </div>
            )}
          </div>
        </div>
        {state.error && (
          <div className="flex gap-2 rounded-lg border border-red-300 bg-red-50 p-3 text-sm text-red-700">
            <AlertCircle className="h-4 w-4 shrink-0" />
            <div>
              <div className="font-medium">{t.recTestErrorTitle}</div>
              <div>{state.error}</div>
              <div className="text-xs">{t.recTestErrorHint}</div>
            </div>
          </div>
        )}
        <div className="flex justify-end">
          <Button variant="outline" disabled={state.isLoading} onClick={() => p.onOpenChange(false)}>{t.recTestClose}</Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
