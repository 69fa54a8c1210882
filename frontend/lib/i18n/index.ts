// The language store, the text lookup and the language change of the pickers.
"use client";

import { useEffect, useState } from "react";
import { set_translation_home_lang } from "@/lib/bridge";
import { createStore, safeStorage, useStore } from "@/lib/store";
import { LOCALE_TAGS, startLanguage, type Language } from "./languages";
import { loadedRecord, loadRecord } from "./records";
import { en, type Texts } from "./texts/en";

export * from "./languages";
export { TEXTS } from "./all-records";
export { nativeText } from "./native-messages";
export type { Texts, TextKey } from "./texts/en";

export const LANGUAGE_STORAGE_KEY = "quorumlane-language";

function initialLanguage(): Language {
  if (typeof window === "undefined") return "en";
  return startLanguage(typeof navigator === "undefined" ? "" : navigator.language, safeStorage.get(LANGUAGE_STORAGE_KEY));
}

/** The chosen interface language. */
export const languageStore = createStore({ language: initialLanguage() });

// The language whose texts are on screen: it follows the chosen one as soon as that record has
// arrived, so a page never mixes two languages while a record is on its way.
const shownStore = createStore<{ language: Language }>({ language: "en" });

// The document's language follows the texts on screen: CJK text is drawn with the glyph forms
// of the language it is tagged with.
shownStore.subscribe(() => {
  if (typeof document !== "undefined") document.documentElement.lang = LOCALE_TAGS[shownStore.getState().language];
});

function followChosenLanguage(): void {
  const chosen = languageStore.getState().language;
  if (loadedRecord(chosen)) {
    if (shownStore.getState().language !== chosen) shownStore.setState({ language: chosen });
    return;
  }
  // On a failed fetch the shown language stays; the next choice tries again.
  loadRecord(chosen).then(followChosenLanguage, () => {});
}

languageStore.subscribe(followChosenLanguage);
followChosenLanguage();

export function setLanguage(language: Language): void {
  languageStore.setState({ language });
  safeStorage.set(LANGUAGE_STORAGE_KEY, JSON.stringify({ state: { language }, version: 0 }));
}

/** The pickers' change: every page follows once the texts are in; the native side learns it at once, failures aside. */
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

/** The current interface language, "en" until the page has mounted and its texts have arrived. */
export function useLanguage(): Language {
  const hydrated = useHydrated();
  const language = useStore(shownStore, (s) => s.language);
  return hydrated ? language : "en";
}

/** The text record of the current interface language. */
export function useT(): Texts {
  return loadedRecord(useLanguage()) ?? en;
}

/** The texts outside React (toasts raised by services). */
export function currentTexts(): Texts {
  return loadedRecord(languageStore.getState().language) ?? loadedRecord(shownStore.getState().language) ?? en;
}
