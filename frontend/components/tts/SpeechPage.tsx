"use client";

import Link from "next/link";
import { useCallback, useEffect, useRef, useState } from "react";
import { list_remote_models, tts_synthesize } from "@/lib/bridge";
import { errorText } from "@/lib/frame/subscriptions";
import { colonOf, fill, useLanguage, useT } from "@/lib/i18n";
import { remoteModelLabel, remoteModelsOfKind, type RemoteModel } from "@/lib/remote-models";
import { routeHref } from "@/lib/routes";
import { useStore } from "@/lib/store";
import { useAudioClip } from "@/lib/tts/audio-clip";
import { ttsLanguageName } from "@/lib/tts/languages";
import { MIMO_MODEL, pickTtsModels, SUPERTONIC_MODEL, supertonicVoices, ttsDefaultVoiceStore } from "@/lib/tts/voices";
import { Button, buttonClasses } from "@/lib/ui/button";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/lib/ui/tabs";
import { toast } from "@/lib/ui/toaster";
import { ClipPlayerBar } from "./ClipPlayerBar";
import { DefaultsTab } from "./DefaultsTab";
import { MimoTab, type MimoTabState } from "./MimoTab";
import { SpeechIntro } from "./SpeechIntro";
import { SupertonicTab, type SupertonicTabState } from "./SupertonicTab";

type Tab = "mimo" | "supertonic" | "defaults";
type Busy = null | "mimo" | "supertonic" | "design";

export function SpeechPage() {
  const t = useT();
  const lang = useLanguage();
  const [models, setModels] = useState<RemoteModel[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>("mimo");
  const [mimo, setMimo] = useState<MimoTabState>({ lang: "zh", voice: "", text: "", style: "", designPrompt: "", designText: "" });
  const [sup, setSup] = useState<SupertonicTabState>({ lang: "en", voice: "", text: "" });
  const [busy, setBusy] = useState<Busy>(null);
  const busyNow = useRef<Busy>(null);
  // Each generation's number: an answer for one the user cancelled is dropped.
  const attempt = useRef(0);
  const { clip, show } = useAudioClip();
  const byLang = useStore(ttsDefaultVoiceStore.store, (s) => s.byLang);
  const modelsNow = useRef(models);
  modelsNow.current = models;

  const load = useCallback(async () => {
    setLoading(true);
    try {
      setModels(remoteModelsOfKind(await list_remote_models<RemoteModel>(), "tts"));
      setLoadError(null);
    } catch (e) {
      setModels([]);
      setLoadError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    ttsDefaultVoiceStore.load();
    void load();
  }, [load]);

  // The chosen voices follow the language's default when the tab, the language or the stored
  // map changes; a new model list alone leaves them as they are.
  useEffect(() => {
    if (tab === "mimo") setMimo((s) => ({ ...s, voice: ttsDefaultVoiceStore.resolve(s.lang, modelsNow.current).voice }));
  }, [tab, mimo.lang, byLang]);
  useEffect(() => {
    if (tab === "supertonic") setSup((s) => ({ ...s, voice: ttsDefaultVoiceStore.resolve(s.lang, modelsNow.current).voice }));
  }, [tab, sup.lang, byLang]);

  const { mimo: mimoModel, design: designModel, supertonic: superModel } = pickTtsModels(models);
  const resolve = (lang: string) => (byLang[lang] ?? ttsDefaultVoiceStore.resolve(lang, models));

  const synthesize = async (kind: Exclude<Busy, null>, text: string, voice: string | null, model: RemoteModel, instructions: string | null,
    language: string, label: string) => {
    const mine = ++attempt.current;
    busyNow.current = kind;
    setBusy(kind);
    try {
      const reply = await tts_synthesize<{ audio_base64: string; content_type: string }>(text, voice, model.id, instructions, language);
      if (attempt.current !== mine) return;
      show({ base64: reply.audio_base64, mime: reply.content_type, label, fileName: `zel_tts_${kind}_${Date.now()}` });
    } catch (e) {
      if (attempt.current !== mine) return;
      toast.error(t.ttsGenerateFailed, { description: errorText(e) });
    } finally {
      if (attempt.current === mine) {
        busyNow.current = null;
        setBusy(null);
      }
    }
  };
  // The native request runs on to its own time limit; its answer is no longer shown.
  const cancel = () => {
    attempt.current += 1;
    busyNow.current = null;
    setBusy(null);
  };

  const generateMimo = () => {
    const text = mimo.text.trim();
    if (!mimoModel || busyNow.current !== null || text === "") return;
    const voice = mimo.voice.trim() || resolve(mimo.lang).voice || null;
    void synthesize("mimo", text, voice, mimoModel, mimo.style.trim() || null, mimo.lang,
      remoteModelLabel(mimoModel) + (voice ? ` · ${voice}` : ""));
  };

  const generateSupertonic = () => {
    const text = sup.text.trim();
    if (!superModel || busyNow.current !== null || text === "") return;
    const voice = sup.voice.trim() || resolve(sup.lang).voice || null;
    void synthesize("supertonic", text, voice, superModel, null, sup.lang,
      `${remoteModelLabel(superModel)} · ${ttsLanguageName(sup.lang)}` + (voice ? ` · ${voice}` : ""));
  };

  const design = () => {
    const prompt = mimo.designPrompt.trim();
    const text = mimo.designText.trim();
    if (!designModel || busyNow.current !== null || prompt === "" || text === "") return;
    void synthesize("design", text, null, designModel, prompt, mimo.lang, remoteModelLabel(designModel));
  };

  const setDefault = (lang: string, choice: { model: string; voice: string; instructions?: string }) => {
    ttsDefaultVoiceStore.setForLang(lang, choice);
    toast.success(fill(t.ttsSetDefaultDone, { voice: choice.voice }), {
      description: fill(t.ttsCurrentDefaultFor, { lang: ttsLanguageName(lang) }),
    });
  };

  const notListed = <p className="rounded-md border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900">{t.ttsNoModelsHint}</p>;

  return (
    <div className="custom-scrollbar flex h-full flex-col gap-4 overflow-y-auto overflow-x-hidden p-5">
      <div>
        <h1 className="text-xl font-semibold">{t.ttsTitle}</h1>
        <p className="text-sm text-muted-foreground">{t.ttsSubtitle}</p>
      </div>
      <SpeechIntro mimo={mimoModel} supertonic={superModel} />
      {loading ? (
        <p className="text-sm text-muted-foreground">{t.comLoading}</p>
      ) : models.length === 0 ? (
        <div data-testid="no-models" className="space-y-2 rounded-lg border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900">
          <p>{t.ttsNoModelsHint}</p>
          {loadError !== null && <p data-testid="no-models-reason">{`${t.ttsNoModelsReason}${colonOf(lang)}${loadError}`}</p>}
          <div className="flex gap-2">
            <Button size="sm" variant="outline" onClick={() => void load()}>{t.ttsRetry}</Button>
            <Link href={routeHref("/account")} className={buttonClasses("outline", "sm")}>{t.ttsGoAccount}</Link>
          </div>
        </div>
      ) : (
        <Tabs value={tab} onValueChange={(v) => setTab(v as Tab)}>
          <TabsList>
            <TabsTrigger value="mimo">{t.ttsTabMimo}</TabsTrigger>
            <TabsTrigger value="supertonic">{t.ttsTabSupertonic}</TabsTrigger>
            <TabsTrigger value="defaults">{t.ttsTabDefaults}</TabsTrigger>
          </TabsList>
          <TabsContent value="mimo" className="pt-3">
            {mimoModel ? (
              <MimoTab s={mimo} set={(p) => setMimo((s) => ({ ...s, ...p }))} resolved={resolve(mimo.lang)} busy={busy}
                designAvailable={designModel !== undefined} onGenerate={generateMimo} onDesign={design} onCancel={cancel}
                onSetDefault={() => {
                  const style = mimo.style.trim();
                  setDefault(mimo.lang, { model: MIMO_MODEL, voice: mimo.voice.trim(), ...(style ? { instructions: style } : {}) });
                }} />
            ) : notListed}
          </TabsContent>
          <TabsContent value="supertonic" className="pt-3">
            {superModel ? (
              <SupertonicTab s={sup} set={(p) => setSup((s) => ({ ...s, ...p }))} voices={supertonicVoices(superModel)}
                resolved={resolve(sup.lang)} busy={busy} onGenerate={generateSupertonic} onCancel={cancel}
                onSetDefault={() => setDefault(sup.lang, { model: SUPERTONIC_MODEL, voice: sup.voice.trim() })} />
            ) : notListed}
          </TabsContent>
          <TabsContent value="defaults" className="pt-3">
            <DefaultsTab models={models} byLang={byLang} />
          </TabsContent>
        </Tabs>
      )}
      {clip && (
        <ClipPlayerBar clip={clip} downloadText={t.comDownload} savingText={t.ttsSaving} savedTemplate={t.ttsSaved}
          failedTitle={t.ttsGenerateFailed} labelClassName="max-w-[220px]" onPlayBlocked={() => toast.error(t.ttsPlayFailed)} />
      )}
    </div>
  );
}
