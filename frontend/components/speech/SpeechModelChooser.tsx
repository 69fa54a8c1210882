"use client";

import { Cloud, HardDrive } from "lucide-react";
import { useEffect, useRef } from "react";
import { fill, pickLang, useLanguage, useT } from "@/lib/i18n";
import { remoteModelLabel, remoteModelPriceLabel } from "@/lib/remote-models";
import { asrModelLabel, normaliseAsrChoice, useSpeechModelOptions, type Scene } from "@/lib/speech-models";
import { Badge } from "@/lib/ui/badge";
import { toast } from "@/lib/ui/toaster";
import { ModelCard } from "./ModelCard";
import { RecognitionLanguagePicker } from "./RecognitionLanguagePicker";

export function SpeechModelChooser({ value, onChange, scene = "realtime", showHint = true, language, onLanguageChange, showLanguagePicker = true }: {
  value: string;
  onChange(choice: string): void;
  scene?: Scene;
  showHint?: boolean;
  language?: string;
  onLanguageChange?(lang: string): void;
  showLanguagePicker?: boolean;
}) {
  const t = useT();
  const lang = useLanguage();
  const o = useSpeechModelOptions(scene, t);
  const supported = o.supportedLanguages(value);
  const current = language || "auto";
  const checked = useRef(false);
  const supportedKey = supported.join(",");

  // A language the new choice lacks goes back to auto-detect; only later resets are announced.
  useEffect(() => {
    if (!onLanguageChange) return;
    const first = !checked.current;
    checked.current = true;
    if (current === "auto" || supported.includes(current)) return;
    onLanguageChange("auto");
    if (!first) toast.info(t.recLangResetByModel);
  }, [value, supportedKey]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <div className="space-y-3">
      <div className="flex items-center gap-2 text-sm font-medium">
        <HardDrive className="h-4 w-4" />
        {t.recAsrGroupLocal}
        <Badge variant="success">{t.recBadgeLocalFree}</Badge>
        {showHint && scene === "realtime" && <span className="ml-auto truncate text-xs font-normal text-muted-foreground" title={t.recStreamingHint}>{t.recStreamingHint}</span>}
      </div>
      <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
        {o.localModels.map((m) => {
          const raro = m.name.startsWith("r-aro-");
          return (
            <ModelCard key={m.name}
              title={asrModelLabel(m.name, t) + t.mdLocalSuffix}
              description={(raro ? t.recXAsrDesc : t.recSenseVoiceDesc) + (m.status === "Missing" ? ` · ${t.recNotDownloaded}` : "")}
              badges={raro
                ? [{ text: t.recRecommended.trim(), tone: "recommended" }, { text: t.recBadgeLocalFree, tone: "local" }, { text: t.recBadgeStreaming, tone: "streaming" }]
                : [{ text: t.recBadgeLocalFree, tone: "local" }, { text: t.recBadgeBatch, tone: "batch" }]}
              languages={fill(t.recLangSupported, { list: raro ? t.recLangsXAsr : t.recLangsSenseVoice })}
              active={value === m.name}
              disabled={m.status === "Missing"}
              onClick={() => onChange(m.name)} />
          );
        })}
      </div>
      <div className="rounded-lg border p-3">
        <div className="flex items-center gap-2 text-sm font-medium">
          <Cloud className="h-4 w-4" />
          {t.recAsrGroupRemote}
          <Badge variant="secondary">{t.recBadgeRemote}</Badge>
        </div>
        <p className="mt-1 text-xs text-muted-foreground">{t.recRemoteBenefits}</p>
        {!o.remoteEnabled ? (
          <div className="mt-2 rounded-md border border-dashed p-3 text-xs text-muted-foreground">{t.recRemoteEnableGuide}</div>
        ) : o.remoteAsr.models.length === 0 ? (
          o.remoteAsr.loading ? null : <div className="mt-2 text-xs text-amber-600">{scene === "realtime" ? t.recRemoteNoStreaming : t.recRemoteNoBatch}</div>
        ) : (
          <div className="mt-2 grid grid-cols-1 gap-2 sm:grid-cols-2">
            {o.remoteAsr.models.map((m) => (
              <ModelCard key={m.id}
                title={remoteModelLabel(m)}
                badges={[
                  { text: t.recBadgeRemote, tone: "remote" },
                  m.mode === "streaming" ? { text: t.recBadgeStreaming, tone: "streaming" } : { text: t.recBadgeBatch, tone: "batch" },
                  ...(m.recommended ? [{ text: t.recRecommended.trim(), tone: "recommended" as const }] : []),
                ]}
                tags={m.tags}
                languages={m.languages ? fill(t.recLangSupported, { list: pickLang(m.languages, lang) }) : undefined}
                collapsibleLanguages
                priceLabel={remoteModelPriceLabel(m, t)}
                active={normaliseAsrChoice(value) === "remote" && o.remoteAsr.value === m.id}
                onClick={() => {
                  o.remoteAsr.set(m.id);
                  onChange("remote");
                }} />
            ))}
          </div>
        )}
      </div>
      {onLanguageChange && showLanguagePicker && (
        <div className="flex justify-end">
          <RecognitionLanguagePicker value={current} onChange={onLanguageChange} supported={supported} showSupported={false} />
        </div>
      )}
      {showHint && scene === "offline" && <p className="text-xs text-muted-foreground">{t.recOfflineHint}</p>}
    </div>
  );
}
