// The interface languages, their locale tags, detection and the picker for multilingual texts.

export type Language = "en" | "zh" | "zh-Hant" | "ko" | "ja";

export const LANGUAGES: readonly { code: Language; label: string }[] = [
  { code: "en", label: "English" },
  { code: "zh", label: "中文" },
  { code: "zh-Hant", label: "繁體中文" },
  { code: "ko", label: "한국어" },
  { code: "ja", label: "日本語" },
];

export const LOCALE_TAGS: Record<Language, string> = {
  en: "en-US",
  zh: "zh-CN",
  "zh-Hant": "zh-TW",
  ko: "ko-KR",
  ja: "ja-JP",
};

export function isLanguage(value: unknown): value is Language {
  return LANGUAGES.some((l) => l.code === value);
}

/** The interface language for a browser language tag (missing → English). */
export function detectLanguage(tag: string | undefined | null): Language {
  const t = (tag ?? "").toLowerCase();
  if (t.startsWith("zh")) {
    return t.startsWith("zh-tw") || t.startsWith("zh-hk") || t.startsWith("zh-mo") ? "zh-Hant" : "zh";
  }
  if (t.startsWith("ko")) return "ko";
  if (t.startsWith("ja")) return "ja";
  return "en";
}

/**
 * The language to start with: the stored one laid over the detected one. The print window
 * reads it the same way, so both show one language.
 */
export function startLanguage(browserTag: string | undefined, stored: string | null): Language {
  const detected = detectLanguage(browserTag);
  if (stored === null) return detected;
  try {
    const language = (JSON.parse(stored) as { state?: { language?: unknown } })?.state?.language;
    // A stored code outside the five would leave pages without texts: it counts as English.
    if (language !== undefined) return isLanguage(language) ? language : "en";
  } catch {
    // An unreadable entry is as good as none.
  }
  return detected;
}

// Chinese and Japanese write full-width colons and brackets; English and Korean half-width ones.
const FULL_WIDTH_PUNCTUATION: ReadonlySet<Language> = new Set<Language>(["zh", "zh-Hant", "ja"]);

/** The colon between a label and its value, as the language writes it. */
export function colonOf(lang: Language): string {
  return FULL_WIDTH_PUNCTUATION.has(lang) ? "：" : ": ";
}

/** An aside in brackets after a text, as the language writes it. */
export function asideOf(lang: Language, text: string): string {
  return FULL_WIDTH_PUNCTUATION.has(lang) ? `（${text}）` : ` (${text})`;
}

const PART_OF: Record<string, number> = { zh: 0, "zh-Hant": 0, en: 1, ko: 2, ja: 3 };

/**
 * One language's part of a text from the remote service, whose parts are separated by "|"
 * in the order Chinese, English, Korean, Japanese.
 */
export function pickLang(text: string, lang: string): string {
  const trimmed = text.trim();
  if (!trimmed.includes("|")) return trimmed;
  const parts = trimmed.split("|").map((p) => p.trim());
  const position = PART_OF[lang];
  const candidates = position === undefined ? [parts[1], parts[0]] : [parts[position], parts[1], parts[0]];
  return candidates.find((c) => c !== undefined && c !== "") ?? trimmed;
}

/**
 * Replaces each "{name}" of the text with its value; each placeholder occurs once. Values go in
 * through a function, so a "$&", "$`" or "$'" in a title, path or error stays as written.
 */
export function fill(text: string, values: Record<string, string | number>): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) out = out.replace(`{${name}}`, () => String(value));
  return out;
}
