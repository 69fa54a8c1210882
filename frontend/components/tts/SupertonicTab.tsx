"use client";

import { useT } from "@/lib/i18n";
import { NON_CHINESE_TTS_LANGUAGES } from "@/lib/tts/languages";
import { SUPERTONIC_MODEL, type NumberedVoice, type VoiceChoice } from "@/lib/tts/voices";
import { DefaultVoiceLine, SpeakText, SpokenLanguageSelect, VoiceButton } from "./VoiceParts";

export interface SupertonicTabState {
  lang: string;
  voice: string;
  text: string;
}

export function SupertonicTab({ s, set, voices, resolved, busy, onGenerate, onCancel, onSetDefault }: {
  s: SupertonicTabState;
  set(patch: Partial<SupertonicTabState>): void;
  voices: NumberedVoice[];
  resolved: VoiceChoice;
  busy: null | string;
  onGenerate(): void;
  onCancel(): void;
  onSetDefault(): void;
}) {
  const t = useT();
  const locked = busy !== null;
  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-center gap-3">
        <SpokenLanguageSelect value={s.lang} options={NON_CHINESE_TTS_LANGUAGES} onChange={(v) => set({ lang: v })} disabled={locked} />
        <span className="text-xs text-muted-foreground">{t.ttsSuperNoInstructions}</span>
      </div>
      <div className="space-y-2">
        <p className="text-sm">{t.ttsVoiceIdLabel}</p>
        <div className="grid grid-cols-3 gap-2 sm:grid-cols-5">
          {voices.map((v) => (
            <VoiceButton key={v.id} id={v.id} title={v.id}
              lines={[v.gender === "male" ? t.ttsVoiceMale : v.gender === "female" ? t.ttsVoiceFemale : ""]}
              selected={s.voice === v.id}
              isDefault={resolved.model === SUPERTONIC_MODEL && resolved.voice === v.id}
              disabled={locked}
              onSelect={() => set({ voice: v.id })} />
          ))}
        </div>
      </div>
      <DefaultVoiceLine lang={s.lang} current={resolved.model === SUPERTONIC_MODEL ? resolved.voice : ""}
        canSet={!locked && s.voice.trim() !== ""} onSet={onSetDefault} />
      <SpeakText value={s.text} onChange={(v) => set({ text: v })} busy={locked} running={busy === "supertonic"} onGenerate={onGenerate} onCancel={onCancel} />
    </div>
  );
}
