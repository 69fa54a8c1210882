// The text records as the page holds them: English from the start (the static HTML is
// English), every other language fetched as a chunk of its own the first time it is needed,
// so the start-up bundle carries one language instead of five.
import type { Language } from "./languages";
import { en, type Texts } from "./texts/en";

const LOADERS: Record<Exclude<Language, "en">, () => Promise<Texts>> = {
  zh: () => import("./texts/zh").then((m) => m.zh),
  "zh-Hant": () => import("./texts/zh-Hant").then((m) => m.zhHant),
  ko: () => import("./texts/ko").then((m) => m.ko),
  ja: () => import("./texts/ja").then((m) => m.ja),
};

const loaded: Partial<Record<Language, Texts>> = { en };
const pending = new Map<Language, Promise<Texts>>();

/** The record of a language once it has arrived, else undefined. */
export function loadedRecord(language: Language): Texts | undefined {
  return loaded[language];
}

/** The record of a language; one fetch per language at a time, and a failed fetch may be tried again. */
export function loadRecord(language: Language): Promise<Texts> {
  const ready = loaded[language];
  if (ready) return Promise.resolve(ready);
  let fetching = pending.get(language);
  if (!fetching) {
    fetching = LOADERS[language as Exclude<Language, "en">]().then(
      (record) => {
        loaded[language] = record;
        pending.delete(language);
        return record;
      },
      (error: unknown) => {
        pending.delete(language);
        throw error;
      },
    );
    pending.set(language, fetching);
  }
  return fetching;
}
