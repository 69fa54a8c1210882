// Speech model choices: which local and remote models a scene offers, their names and languages.
"use client";

import { useEffect, useState } from "react";
import { get_remote_enabled } from "@/lib/bridge";
import { type Texts } from "@/lib/i18n";
import { findRemoteModel, remoteModelLabel, useRemoteModelChoice } from "@/lib/remote-models";
import { recordingStore, type LocalSpeechModel } from "@/lib/recording/store";
import { useStore } from "@/lib/store";

export type Scene = "realtime" | "offline";

export const RECOGNITION_LANGUAGE_ORDER = [
  "zh", "en", "yue", "ja", "ko", "vi", "th", "id", "ms", "tl", "hi", "ar", "he", "fa", "fr", "de", "es", "pt", "it", "nl", "ca", "ru",
  "uk", "be", "pl", "cs", "sk", "hu", "ro", "bg", "hr", "sr", "sl", "mk", "bs", "sv", "da", "fi", "no", "is", "el", "tr", "lt", "lv",
  "et", "hy", "ka", "kk", "mn", "ne", "as", "bn", "gu", "kn", "mr", "pa", "ta", "te", "ur", "af", "ps",
];

const FALLBACK_NAMES: Record<string, [string, string]> = {
  zh: ["中文", "Chinese"], en: ["英语", "English"], yue: ["粤语", "Cantonese"], ja: ["日语", "Japanese"], ko: ["韩语", "Korean"],
  vi: ["越南语", "Vietnamese"], th: ["泰语", "Thai"], id: ["印尼语", "Indonesian"], ms: ["马来语", "Malay"], tl: ["菲律宾语", "Filipino"],
  hi: ["印地语", "Hindi"], ar: ["阿拉伯语", "Arabic"], fr: ["法语", "French"], de: ["德语", "German"], es: ["西班牙语", "Spanish"],
  pt: ["葡萄牙语", "Portuguese"], it: ["意大利语", "Italian"], nl: ["荷兰语", "Dutch"], ru: ["俄语", "Russian"], uk: ["乌克兰语", "Ukrainian"],
  pl: ["波兰语", "Polish"], cs: ["捷克语", "Czech"], sk: ["斯洛伐克语", "Slovak"], hu: ["匈牙利语", "Hungarian"], ro: ["罗马尼亚语", "Romanian"],
  bg: ["保加利亚语", "Bulgarian"], hr: ["克罗地亚语", "Croatian"], sv: ["瑞典语", "Swedish"], da: ["丹麦语", "Danish"], fi: ["芬兰语", "Finnish"],
  no: ["挪威语", "Norwegian"], el: ["希腊语", "Greek"], tr: ["土耳其语", "Turkish"],
};

export const SENSE_VOICE_LANGUAGES = ["zh", "en", "ja", "ko", "yue"];
export const R_ARO_LANGUAGES = ["zh", "en"];

export function normaliseAsrChoice(choice: string | null | undefined): string {
  if (!choice) return "";
  return choice === "remote" || choice.startsWith("qwen3-asr-remote") ? "remote" : choice;
}

export function asrModelLabel(id: string, t: Texts): string {
  if (id.startsWith("r-aro-")) return t.recModelXAsr;
  if (id === "sense-voice") return t.recModelSenseVoice;
  return id;
}

export function orderLanguageCodes(codes: readonly string[]): string[] {
  const unique = [...new Set(codes)];
  const known = RECOGNITION_LANGUAGE_ORDER.filter((c) => unique.includes(c));
  const rest = unique.filter((c) => !RECOGNITION_LANGUAGE_ORDER.includes(c)).sort();
  return [...known, ...rest];
}

export function languageDisplayName(code: string, interfaceLanguage: string): string {
  try {
    const name = new Intl.DisplayNames([interfaceLanguage], { type: "language" }).of(code);
    if (name && name !== code) return name;
  } catch {
    // Fall through to the built-in names.
  }
  const fallback = FALLBACK_NAMES[code];
  if (fallback) return interfaceLanguage.startsWith("zh") ? fallback[0] : fallback[1];
  return code;
}

/** The local models a scene offers: R-ARO models first, the rest in their order. */
export function localModelsFor(models: readonly LocalSpeechModel[], scene: Scene): LocalSpeechModel[] {
  const visible = models.filter((m) => !m.hidden && !m.is_remote && (scene === "realtime" || m.name === "sense-voice"));
  return [...visible.filter((m) => m.name.startsWith("r-aro-")), ...visible.filter((m) => !m.name.startsWith("r-aro-"))];
}

export interface OptionsInput {
  scene: Scene;
  localModels: LocalSpeechModel[];
  remoteModels: { id: string; display_name?: string; language_codes?: string[] }[];
  remoteValue: string;
  remoteEnabled: boolean;
}

/** The pure part of the options: validity, default, label and languages of a choice. */
export function speechModelRules(o: OptionsInput, t: Texts) {
  const remoteAvailable = o.remoteEnabled && o.remoteModels.length > 0;
  const installed = (name: string) => o.localModels.some((m) => m.name === name && m.status !== "Missing");
  return {
    remoteAvailable,
    isValid(choice: string): boolean {
      const c = normaliseAsrChoice(choice);
      if (c === "") return false;
      return c === "remote" ? remoteAvailable : installed(c);
    },
    defaultChoice(): string {
      if (o.scene === "realtime") {
        const raro = o.localModels.find((m) => m.name.startsWith("r-aro-") && m.status !== "Missing");
        if (raro) return raro.name;
      }
      if (installed("sense-voice")) return "sense-voice";
      return remoteAvailable ? "remote" : "";
    },
    label(choice: string): string {
      const c = normaliseAsrChoice(choice);
      if (c === "") return t.recNoModel;
      if (c === "remote") {
        const m = findRemoteModel(o.remoteModels, o.remoteValue);
        return m ? remoteModelLabel(m) : t.recRemoteModel;
      }
      return asrModelLabel(c, t) + t.mdLocalSuffix;
    },
    supportedLanguages(choice: string): string[] {
      const c = normaliseAsrChoice(choice);
      if (c === "remote") return findRemoteModel(o.remoteModels, o.remoteValue)?.language_codes ?? [];
      if (c.startsWith("r-aro-")) return R_ARO_LANGUAGES;
      if (c === "sense-voice") return SENSE_VOICE_LANGUAGES;
      return [];
    },
  };
}

export function useSpeechModelOptions(scene: Scene, t: Texts) {
  const models = useStore(recordingStore, (s) => s.models);
  const remoteAsr = useRemoteModelChoice(scene === "realtime" ? "asr" : "asr_offline");
  const [remoteEnabled, setRemoteEnabled] = useState(false);
  useEffect(() => {
    get_remote_enabled<boolean>().then((v) => setRemoteEnabled(v === true), () => setRemoteEnabled(false));
  }, []);
  const localModels = localModelsFor(models, scene);
  const rules = speechModelRules({ scene, localModels, remoteModels: remoteAsr.models, remoteValue: remoteAsr.value, remoteEnabled }, t);
  return { localModels, remoteAsr, remoteEnabled, ...rules };
}
