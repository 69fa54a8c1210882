// The languages speech can be synthesised in, their native names and the Chinese test.

export const TTS_LANGUAGES = [
  "zh", "en", "ja", "ko", "es", "fr", "de", "pt", "ru", "ar", "hi", "vi", "it", "nl", "pl", "tr",
  "uk", "id", "sv", "da", "fi", "el", "hu", "ro", "cs", "sk", "sl", "bg", "hr", "lt", "lv", "et",
] as const;

/** The 31 speech languages that are not Chinese, in list order. */
export const NON_CHINESE_TTS_LANGUAGES: readonly string[] = TTS_LANGUAGES.slice(1);

export function ttsLanguages(): string[] {
  return [...TTS_LANGUAGES];
}

const NATIVE_NAMES: Record<string, string> = {
  zh: "中文", yue: "粤语", en: "English", ja: "日本語", ko: "한국어", fr: "Français", de: "Deutsch", es: "Español",
  ru: "Русский", ar: "العربية", pt: "Português", it: "Italiano", tr: "Türkçe", vi: "Tiếng Việt", id: "Bahasa Indonesia",
  hi: "हिन्दी", pl: "Polski", cs: "Čeština", nl: "Nederlands", sv: "Svenska", da: "Dansk", fi: "Suomi", el: "Ελληνικά",
  hu: "Magyar", ro: "Română", sk: "Slovenčina", sl: "Slovenščina", bg: "Български", hr: "Hrvatski", lt: "Lietuvių",
  lv: "Latviešu", et: "Eesti", uk: "Українська", th: "ไทย", ms: "Bahasa Melayu", tl: "Filipino",
};

export function ttsLanguageName(code: string): string {
  return NATIVE_NAMES[code] ?? code;
}

export function isChineseTtsLanguage(code: string): boolean {
  return code === "yue" || code === "wuu" || code === "cmn" || code.startsWith("zh");
}

/** True when ideographs are more than 30 % of the text's non-space characters. */
export function looksChinese(text: string): boolean {
  const chars = Array.from(text.replace(/\s/gu, ""));
  if (chars.length === 0) return false;
  let ideographs = 0;
  for (const c of chars) {
    const cp = c.codePointAt(0) ?? 0;
    if ((cp >= 0x4e00 && cp <= 0x9fff) || (cp >= 0x3400 && cp <= 0x4dbf)) ideographs++;
  }
  return 10 * ideographs > 3 * chars.length;
}
