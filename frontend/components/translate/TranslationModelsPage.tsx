"use client";

import { ArrowLeft } from "lucide-react";
import Link from "next/link";
import { useEffect, useRef, useState } from "react";
import { ModelCard } from "@/components/speech/ModelCard";
import { get_remote_enabled, get_translation_engine } from "@/lib/bridge";
import { asideOf, colonOf, fill, pickLang, useLanguage, useT } from "@/lib/i18n";
import { remoteModelLabel, remoteModelOptionLabel, remoteModelPriceLabel, useRemoteModelChoice } from "@/lib/remote-models";
import { routeHref } from "@/lib/routes";
import { useStore } from "@/lib/store";
import { translateStore } from "@/lib/translation";
import { changeTranslationEngine, TRANSLATE_CHOICE } from "@/lib/translation/page-rules";
import { ttsLanguageName } from "@/lib/tts/languages";
import { builtinDefaultVoice, ttsDefaultVoiceStore } from "@/lib/tts/voices";
import { buttonClasses } from "@/lib/ui/button";
import { SectionCard } from "@/lib/ui/section-card";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/lib/ui/select";
import { TranslationEngineChooser, type EngineChoice } from "./TranslationEngineChooser";

export function TranslationModelsPage() {
  const t = useT();
  const lang = useLanguage();
  const [engine, setEngine] = useState("opus");
  const [remoteEnabled, setRemoteEnabled] = useState(false);
  const engineNow = useRef(engine);
  engineNow.current = engine;
  const translateChoice = useRemoteModelChoice("translate", TRANSLATE_CHOICE);
  const tts = useRemoteModelChoice("tts");
  const target = useStore(translateStore, (s) => s.targetLang);
  const byLang = useStore(ttsDefaultVoiceStore.store, (s) => s.byLang);

  useEffect(() => {
    let gone = false;
    ttsDefaultVoiceStore.load();
    get_remote_enabled<boolean>().then((on) => !gone && setRemoteEnabled(on === true)).catch(() => {});
    get_translation_engine<string>()
      .then((e) => !gone && typeof e === "string" && e !== "" && setEngine(e))
      .catch(() => {});
    return () => {
      gone = true;
    };
  }, []);

  const choose = (choice: EngineChoice) => {
    if (choice.engine) changeTranslationEngine(choice.engine, engineNow.current, setEngine);
    if (choice.remoteModel) translateChoice.set(choice.remoteModel);
  };

  const chosenTts = tts.models.find((m) => m.id === tts.value);
  const defaultVoice = byLang[target] ?? builtinDefaultVoice(target, tts.models);

  return (
    <div className="custom-scrollbar flex h-full flex-col gap-4 overflow-y-auto overflow-x-hidden p-5">
      <div className="flex flex-wrap items-center gap-3">
        <Link href={routeHref("/translate")} className={buttonClasses("ghost", "sm")}>
          <ArrowLeft />
          {t.trBackToTranslate}
        </Link>
        <h1 className="text-xl font-semibold">{t.trModelSettings}</h1>
      </div>
      <SectionCard title={t.trTranslateModelsTitle}>
        <TranslationEngineChooser value={{ engine, remoteModel: translateChoice.value }} onChange={choose} />
      </SectionCard>
      <SectionCard title={t.trCustomApiSection}>
        <div className="flex flex-wrap items-center gap-3 rounded-md bg-muted/50 p-3 text-sm">
          <span className="flex-1">{t.trCustomApiGuide}</span>
          <Link href="/settings/?tab=customApi" className={buttonClasses("outline", "sm")}>{t.sumGoSettings}</Link>
        </div>
      </SectionCard>
      {remoteEnabled && tts.models.length > 0 && (
        <SectionCard title={t.trTtsSection}>
          <div data-testid="tts-section" className="space-y-3">
            <Select value={tts.value} onValueChange={(id) => tts.set(id)}>
              <SelectTrigger className="w-full sm:max-w-[360px]" title={`${t.trRemoteModel} (TTS)`} aria-label={`${t.trRemoteModel} (TTS)`}>
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {tts.models.map((m) => <SelectItem key={m.id} value={m.id}>{remoteModelOptionLabel(m, t)}</SelectItem>)}
              </SelectContent>
            </Select>
            {chosenTts && (
              <ModelCard title={remoteModelLabel(chosenTts)}
                badges={[
                  { text: t.recBadgeRemote, tone: "remote" },
                  ...(chosenTts.recommended ? [{ text: t.recRecommended.trim(), tone: "recommended" as const }] : []),
                ]}
                tags={chosenTts.tags}
                languages={chosenTts.languages && pickLang(chosenTts.languages, lang) !== "" ? fill(t.recLangSupported, { list: pickLang(chosenTts.languages, lang) }) : undefined}
                priceLabel={remoteModelPriceLabel(chosenTts, t)} />
            )}
            <div className="flex flex-wrap items-center gap-3 text-sm">
              <span data-testid="default-voice">
                {`${t.trDefaultVoice}${asideOf(lang, ttsLanguageName(target))}${colonOf(lang)}${defaultVoice.voice.trim() || t.trVoiceProviderDefault}`}
              </span>
              <Link href={routeHref("/tts")} className="text-primary hover:underline">{t.trGotoTtsPage}</Link>
            </div>
          </div>
        </SectionCard>
      )}
    </div>
  );
}
