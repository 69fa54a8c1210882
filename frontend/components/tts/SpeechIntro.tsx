"use client";

import { AudioLines, Globe } from "lucide-react";
import { asideOf, pickLang, useLanguage, useT } from "@/lib/i18n";
import type { RemoteModel } from "@/lib/remote-models";
import { ttsPriceText } from "@/lib/tts/voices";

/** The two engine cards above the tabs; they stay even when the list could not be loaded. */
export function SpeechIntro({ mimo, supertonic }: { mimo?: RemoteModel; supertonic?: RemoteModel }) {
  const t = useT();
  const lang = useLanguage();
  const superLangs = (pickLang(supertonic?.languages ?? "", lang).split("·")[0] ?? "").trim() || "31 languages";
  const missing = <span className="text-xs font-normal text-amber-700">{asideOf(lang, t.ttsNoModelsHint)}</span>;
  return (
    <section className="space-y-2">
      <div>
        <h2 className="text-sm font-semibold">{t.ttsIntroCardTitle}</h2>
        <p className="text-xs text-muted-foreground">{t.ttsIntroCardHint}</p>
      </div>
      <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
        <div data-testid="intro-mimo" className="min-w-0 space-y-1 rounded-lg border p-3 text-sm">
          <div className="flex flex-wrap items-center gap-2 font-semibold">
            <AudioLines className="h-4 w-4 text-primary" />
            {t.ttsModelMimoName}
            {mimo?.recommended && <span className="rounded-full bg-amber-100 px-2 text-xs text-amber-800">{`★ ${t.recRecommended.trim()}`}</span>}
            {!mimo && missing}
          </div>
          <p className="text-xs text-muted-foreground">{t.ttsModelMimoDesc}</p>
          <p className="text-xs">{t.ttsSupportedLangsValue}</p>
          <p className="text-xs tabular-nums">{ttsPriceText(mimo, t.ttsPricePerK, t.ttsNoPrice)}</p>
          <details className="text-xs">
            <summary className="cursor-pointer">{t.ttsHighlightsTitle}</summary>
            <ul className="ml-4 list-disc">
              {[t.ttsHl1, t.ttsHl2, t.ttsHl3, t.ttsHl4, t.ttsHl5].map((h) => <li key={h}>{h}</li>)}
            </ul>
          </details>
        </div>
        <div data-testid="intro-supertonic" className="min-w-0 space-y-1 rounded-lg border p-3 text-sm">
          <div className="flex flex-wrap items-center gap-2 font-semibold">
            <Globe className="h-4 w-4 text-primary" />
            {t.ttsModelSuperName}
            {!supertonic && missing}
          </div>
          <p className="text-xs text-muted-foreground">{t.ttsModelSuperDesc}</p>
          <p className="text-xs">{superLangs}</p>
          <p className="text-xs tabular-nums">{ttsPriceText(supertonic, t.ttsPricePerK, t.ttsNoPrice)}</p>
          <p className="text-xs text-muted-foreground">{t.ttsSuperNoInstructions}</p>
        </div>
      </div>
    </section>
  );
}
