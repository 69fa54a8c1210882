// The free-text translation store and the rules about engines and target languages.
import { summary_get_config } from "@/lib/bridge";
import type { Texts } from "@/lib/i18n";
import { createStore } from "@/lib/store";

export const TRANSLATION_TARGETS = ["zh", "en", "ja", "ko", "fr", "de", "es", "ru", "pt", "zh-Hant", "yue", "th", "vi"] as const;

export const translateStore = createStore({ input: "", output: "", targetLang: "zh" });
export const translateActions = {
  setInput: (input: string) => translateStore.setState({ input }),
  setOutput: (output: string) => translateStore.setState({ output }),
  setTargetLang: (targetLang: string) => translateStore.setState({ targetLang }),
};

export function translationLanguagesFor(engine: string): string[] {
  return engine === "hymt2" || engine === "remote" || engine === "custom-api" ? [...TRANSLATION_TARGETS] : ["zh", "en"];
}

export function defaultTranslationTarget(interfaceLanguage: string): string {
  return interfaceLanguage === "en" ? "zh" : "en";
}

const NAME_KEYS: Record<string, keyof Texts> = {
  zh: "trLangZh", en: "trLangEn", ja: "trLangJa", ko: "trLangKo", fr: "trLangFr", de: "trLangDe", es: "trLangEs",
  ru: "trLangRu", pt: "trLangPt", "zh-Hant": "trLangZhHant", yue: "trLangYue", th: "trLangTh", vi: "trLangVi",
};

export function translationLanguageName(code: string, t: Texts): string {
  const key = NAME_KEYS[code];
  return key ? (t[key] as string) : code;
}

export function installedLocalTranslationEngines(models: readonly { id: string; installed: boolean }[]): string[] {
  const installed = (id: string) => models.some((m) => m.id === id && m.installed);
  const out: string[] = [];
  if (installed("opus-mt-zh-en") && installed("opus-mt-en-zh")) out.push("opus");
  if (models.some((m) => m.installed && m.id.startsWith("hy-mt2-"))) out.push("hymt2");
  return out;
}

export async function isCustomApiConfigured(): Promise<boolean> {
  try {
    const c = await summary_get_config<{ protocol?: string; endpoint?: string } | null>();
    return !!c && (c.endpoint ?? "").trim() !== "" && (c.protocol === "openai" || c.protocol === "anthropic");
  } catch {
    return false;
  }
}
