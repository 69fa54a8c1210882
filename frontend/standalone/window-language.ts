// The interface language of a stand-alone window: the one the main window stores, laid over the
// browser's, followed while the window stays open (the ball and the overlay live for hours).
import { LOCALE_TAGS, startLanguage, type Language } from "@/lib/i18n/languages";

const LANGUAGE_KEY = "quorumlane-language";

function storedLanguage(): string | null {
  try {
    return window.localStorage.getItem(LANGUAGE_KEY);
  } catch {
    return null;
  }
}

export function windowLanguage(): Language {
  return startLanguage(navigator.language, storedLanguage());
}

/**
 * Calls `apply` with the language now and again whenever the main window changes it; the
 * document's lang follows, so CJK text is drawn with the language's own glyph forms.
 */
export function followWindowLanguage(apply: (language: Language) => void): void {
  let shown: Language | null = null;
  const update = () => {
    const language = windowLanguage();
    if (language === shown) return;
    shown = language;
    document.documentElement.lang = LOCALE_TAGS[language];
    apply(language);
  };
  update();
  window.addEventListener("storage", (e) => {
    if (e.key === null || e.key === LANGUAGE_KEY) update();
  });
}
