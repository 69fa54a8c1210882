"use client";

import { Loader2 } from "lucide-react";
import { useT } from "@/lib/i18n";
import { ttsLanguages } from "@/lib/tts/languages";
import { MIMO_MODEL, mimoVoiceGallery, type VoiceChoice } from "@/lib/tts/voices";
import { Button } from "@/lib/ui/button";
import { Input } from "@/lib/ui/input";
import { DefaultVoiceLine, SpeakText, SpokenLanguageSelect, VoiceButton } from "./VoiceParts";

export interface MimoTabState {
  lang: string;
  voice: string;
  text: string;
  style: string;
  designPrompt: string;
  designText: string;
}

export function MimoTab({ s, set, resolved, busy, designAvailable, onGenerate, onDesign, onCancel, onSetDefault }: {
  s: MimoTabState;
  set(patch: Partial<MimoTabState>): void;
  resolved: VoiceChoice;
  busy: null | string;
  designAvailable: boolean;
  onGenerate(): void;
  onDesign(): void;
  onCancel(): void;
  onSetDefault(): void;
}) {
  const t = useT();
  const locked = busy !== null;
  const current = resolved.model === MIMO_MODEL ? resolved.voice : "";
  return (
    <div className="space-y-4">
      <SpokenLanguageSelect value={s.lang} options={ttsLanguages()} onChange={(v) => set({ lang: v })} disabled={locked} />
      <div className="space-y-2">
        <p className="text-xs text-muted-foreground">{t.ttsVoiceGalleryHint}</p>
        <div className="grid grid-cols-2 gap-2 sm:grid-cols-3 lg:grid-cols-5">
          {mimoVoiceGallery.map((v) => (
            <VoiceButton key={v.id} id={v.id}
              title={v.id === "mimo_default" ? t.ttsProviderDefault : v.id}
              lines={[
                `${v.lang === "zh" ? t.ttsVoiceLangZh : t.ttsVoiceLangEn} · ${v.gender === "female" ? t.ttsGenderFemale : t.ttsGenderMale}`,
                t[v.styleKey],
              ]}
              selected={s.voice === v.id}
              isDefault={resolved.model === MIMO_MODEL && resolved.voice === v.id}
              disabled={locked}
              onSelect={() => set({ voice: v.id })} />
          ))}
        </div>
      </div>
      <DefaultVoiceLine lang={s.lang} current={current} canSet={!locked && s.voice.trim() !== ""} onSet={onSetDefault} />
      <label className="block space-y-1 text-sm">
        <span>{t.ttsStyleLabel}</span>
        <Input value={s.style} onChange={(e) => set({ style: e.target.value })} placeholder={t.ttsStylePlaceholder} disabled={locked} />
        <span className="block text-xs text-muted-foreground">{t.ttsStyleHint}</span>
      </label>
      <SpeakText value={s.text} onChange={(v) => set({ text: v })} busy={locked} running={busy === "mimo"} onGenerate={onGenerate} onCancel={onCancel} />
      <div data-testid="voice-design" className="space-y-2 border-t pt-4">
        <h3 className="text-sm font-semibold">{t.ttsDesignSection}</h3>
        {designAvailable ? (
          <>
            <p className="text-xs text-muted-foreground">{t.ttsDesignHint}</p>
            <Input value={s.designPrompt} onChange={(e) => set({ designPrompt: e.target.value })} placeholder={t.ttsDesignPlaceholder}
              aria-label={t.ttsDesignPlaceholder} disabled={locked} />
            <textarea value={s.designText} onChange={(e) => set({ designText: e.target.value })} placeholder={t.ttsDesignTextPlaceholder}
              aria-label={t.ttsDesignTextPlaceholder} disabled={locked}
              className="min-h-[72px] w-full rounded-md border bg-transparent p-2 text-sm outline-none focus-visible:ring-1 focus-visible:ring-ring disabled:opacity-50" />
            <Button size="sm" disabled={locked || s.designPrompt.trim() === "" || s.designText.trim() === ""} onClick={onDesign}>
              {busy === "design" && <Loader2 className="animate-spin" />}
              {t.ttsDesignGenerate}
            </Button>
            {busy === "design" && <Button size="sm" variant="outline" className="ml-2" onClick={onCancel}>{t.comCancel}</Button>}
          </>
        ) : (
          <p className="text-xs text-muted-foreground">{t.ttsDesignUnavailable}</p>
        )}
      </div>
    </div>
  );
}
