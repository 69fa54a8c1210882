// The language store, the text lookup and the language change of the pickers.
"use client";

import { useEffect, useState } from "react";
import { set_translation_home_lang } from "@/lib/bridge";
import { createStore, safeStorage, useStore } from "@/lib/store";
import { startLanguage, type Language } from "./languages";
import { en, type Texts } from "./texts/en";
import { zh } from "./texts/zh";
import { zhHant } from "./texts/zh-Hant";
import { ko } from "./texts/ko";
import { ja } from "./texts/ja";

export * from "./languages";
export type { Texts, TextKey } from "./texts/en";

export const LANGUAGE_STORAGE_KEY = "quorumlane-language";

export const TEXTS: Record<Language, Texts> = { en, zh, "zh-Hant": zhHant, ko, ja };

function initialLanguage(): Language {
  if (typeof window === "undefined") return "en";
  return startLanguage(typeof navigator === "undefined" ? "" : navigator.language, safeStorage.get(LANGUAGE_STORAGE_KEY));
}

export const languageStore = createStore({ language: initialLanguage() });

export function setLanguage(language: Language): void {
  languageStore.setState({ language });
  safeStorage.set(LANGUAGE_STORAGE_KEY, JSON.stringify({ state: { language }, version: 0 }));
}

/** The pickers' change: every page follows at once; the native side learns it, failures aside. */
export function changeLanguage(language: Language): void {
  setLanguage(language);
  set_translation_home_lang(language).catch(() => {});
}

/** True once the page has mounted; before that every page renders as its static English HTML. */
export function useHydrated(): boolean {
  const [hydrated, setHydrated] = useState(false);
  useEffect(() => setHydrated(true), []);
  return hydrated;
}

/** The current interface language, "en" until the page has mounted. */
export function useLanguage(): Language {
  const hydrated = useHydrated();
  const language = useStore(languageStore, (s) => s.language);
  return hydrated ? language : "en";
}

/** The text record of the current interface language. */
export function useT(): Texts {
  return TEXTS[useLanguage()];
}

/** The texts outside React (toasts raised by services). */
export function currentTexts(): Texts {
  return TEXTS[languageStore.getState().language];
}
