// Every record at once, for checks of the records themselves. Pages and services never import
// it: they go through useT and currentTexts, which hold only the languages fetched so far.
import type { Language } from "./languages";
import { en, type Texts } from "./texts/en";
import { ja } from "./texts/ja";
import { ko } from "./texts/ko";
import { zh } from "./texts/zh";
import { zhHant } from "./texts/zh-Hant";

export const TEXTS: Record<Language, Texts> = { en, zh, "zh-Hant": zhHant, ko, ja };
