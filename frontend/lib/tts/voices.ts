// The default voice per language: the built-in choice, the stored overrides and the voice lists.
import { safeStorage, createStore } from "@/lib/store";
import { isChineseTtsLanguage, NON_CHINESE_TTS_LANGUAGES } from "./languages";

export const MIMO_MODEL = "mimo-v2.5-tts";
export const SUPERTONIC_MODEL = "supertonic-3";
export const TTS_DEFAULTS_KEY = "quorumlane-tts-default-voice-by-lang";

interface ListedTtsModel {
  id: string;
  recommended?: boolean;
}

const isDesignModel = (m: ListedTtsModel) => m.id.includes("voicedesign");
const ofFamily = (m: ListedTtsModel, family: string) => m.id.toLowerCase().startsWith(family);

/**
 * The service's speech models for the MiMo tab, its voice design and the Supertonic tab: the
 * known id, else one of the same family, else (MiMo tab) the service's own voice model, the
 * recommended first. A service that names its models otherwise still gets its models used.
 */
export function pickTtsModels<M extends ListedTtsModel>(models: readonly M[]): { mimo?: M; design?: M; supertonic?: M } {
  const voices = models.filter((m) => !isDesignModel(m));
  const supertonic = voices.find((m) => m.id === SUPERTONIC_MODEL) ?? voices.find((m) => ofFamily(m, "supertonic"));
  const others = voices.filter((m) => m !== supertonic && !ofFamily(m, "supertonic"));
  const mimo = others.find((m) => m.id === MIMO_MODEL) ?? others.find((m) => ofFamily(m, "mimo"))
    ?? others.find((m) => m.recommended === true) ?? others[0];
  return { mimo, design: models.find(isDesignModel), supertonic };
}

export interface VoiceChoice {
  model: string;
  voice: string;
  instructions?: string;
}
export type VoicesByLang = Record<string, VoiceChoice>;

export interface GalleryVoice {
  id: string;
  lang: "zh" | "en";
  gender: "female" | "male";
  styleZh: string;
  styleEn: string;
  /** The style's text in every interface language. */
  styleKey: VoiceStyleKey;
}

export type VoiceStyleKey = "ttsVoiceStyleLivelyGirl" | "ttsVoiceStyleIntellectual" | "ttsVoiceStyleSunnyBoy" | "ttsVoiceStyleMature"
  | "ttsVoiceStyleLivelyFemale" | "ttsVoiceStyleSweetDreamy" | "ttsVoiceStyleSteadyGentle" | "ttsVoiceStyleDefaultMapped";

export const mimoVoiceGallery: readonly GalleryVoice[] = [
  { id: "冰糖", lang: "zh", gender: "female", styleZh: "活泼少女", styleEn: "Lively girl", styleKey: "ttsVoiceStyleLivelyGirl" },
  { id: "茉莉", lang: "zh", gender: "female", styleZh: "知性女声", styleEn: "Intellectual female", styleKey: "ttsVoiceStyleIntellectual" },
  { id: "苏打", lang: "zh", gender: "male", styleZh: "阳光少年", styleEn: "Sunny boy", styleKey: "ttsVoiceStyleSunnyBoy" },
  { id: "白桦", lang: "zh", gender: "male", styleZh: "成熟男声", styleEn: "Mature male", styleKey: "ttsVoiceStyleMature" },
  { id: "Mia", lang: "en", gender: "female", styleZh: "灵动女声", styleEn: "Lively girl", styleKey: "ttsVoiceStyleLivelyFemale" },
  { id: "Chloe", lang: "en", gender: "female", styleZh: "甜美梦幻", styleEn: "Sweet dreamy", styleKey: "ttsVoiceStyleSweetDreamy" },
  { id: "Milo", lang: "en", gender: "male", styleZh: "阳光少年", styleEn: "Sunny boy", styleKey: "ttsVoiceStyleSunnyBoy" },
  { id: "Dean", lang: "en", gender: "male", styleZh: "沉稳温和", styleEn: "Steady gentle", styleKey: "ttsVoiceStyleSteadyGentle" },
  { id: "mimo_default", lang: "zh", gender: "female", styleZh: "默认（按集群自动映射）", styleEn: "Default (auto-mapped)", styleKey: "ttsVoiceStyleDefaultMapped" },
];

export interface NumberedVoice {
  id: string;
  gender?: string;
}

export const supertonicFallbackVoices: readonly NumberedVoice[] = Array.from({ length: 10 }, (_, i) => ({
  id: String(i),
  gender: i < 5 ? "female" : "male",
}));

/** The voices a Supertonic model offers: its own records with a text id, or the ten fallbacks. */
export function supertonicVoices(model: { voices?: unknown } | undefined): NumberedVoice[] {
  const own = Array.isArray(model?.voices)
    ? (model.voices as unknown[]).filter((v): v is NumberedVoice => !!v && typeof v === "object" && typeof (v as NumberedVoice).id === "string")
    : [];
  return own.length > 0 ? own : [...supertonicFallbackVoices];
}

export function builtinDefaultVoice(lang: string, models: readonly { id: string }[]): VoiceChoice {
  const listed = (id: string) => models.some((m) => m.id === id);
  if (isChineseTtsLanguage(lang)) return listed(MIMO_MODEL) ? { model: MIMO_MODEL, voice: "冰糖" } : { model: "", voice: "" };
  if (NON_CHINESE_TTS_LANGUAGES.includes(lang) && listed(SUPERTONIC_MODEL)) return { model: SUPERTONIC_MODEL, voice: "0" };
  if (listed(MIMO_MODEL)) return { model: MIMO_MODEL, voice: "Mia" };
  return { model: "", voice: "" };
}

/** The stored overrides; anything unreadable is dropped without a word. */
export function parseStoredDefaults(raw: string | null): VoicesByLang {
  if (raw === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return {};
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  const out: VoicesByLang = {};
  for (const [lang, entry] of Object.entries(value as Record<string, unknown>)) {
    if (!entry || typeof entry !== "object") continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.model !== "string" || e.model === "") continue;
    const choice: VoiceChoice = { model: e.model, voice: typeof e.voice === "string" ? e.voice : "" };
    if (typeof e.instructions === "string" && e.instructions !== "") choice.instructions = e.instructions;
    out[lang] = choice;
  }
  return out;
}

const store = createStore({ byLang: {} as VoicesByLang, loaded: false });

function ensureLoaded(): void {
  if (!store.getState().loaded) store.setState({ byLang: parseStoredDefaults(safeStorage.get(TTS_DEFAULTS_KEY)), loaded: true });
}

function write(byLang: VoicesByLang): void {
  safeStorage.set(TTS_DEFAULTS_KEY, JSON.stringify(byLang));
  store.setState({ byLang, loaded: true });
}

/** The per-language default voices of the main window, kept in local storage across runs. */
export const ttsDefaultVoiceStore = {
  store,
  byLang(): VoicesByLang {
    ensureLoaded();
    return store.getState().byLang;
  },
  /** Loads the stored map once; pages call it from an effect so the first render stays static. */
  load: ensureLoaded,
  resolve(lang: string, models: readonly { id: string }[]): VoiceChoice {
    return ttsDefaultVoiceStore.byLang()[lang] ?? builtinDefaultVoice(lang, models);
  },
  setForLang(lang: string, choice: VoiceChoice): void {
    write({ ...ttsDefaultVoiceStore.byLang(), [lang]: choice });
  },
  clearLang(lang: string): void {
    const next = { ...ttsDefaultVoiceStore.byLang() };
    delete next[lang];
    write(next);
  },
  clearAll(): void {
    write({});
  },
};

/** The price per 1000 characters in the template, or the fallback without a positive price. */
export function ttsPriceText(model: { price?: unknown } | undefined, template: string, fallback: string): string {
  const price = model?.price;
  if (typeof price !== "number" || !Number.isFinite(price) || !(price > 0)) return fallback;
  const p = 1000 * price;
  const text = Number.isInteger(p) ? String(p) : p.toFixed(2).replace(/0+$/, "").replace(/\.$/, "");
  return template.replace("{price}", () => text);
}

/** The demo button's text: the first six characters of the demo sentence and an ellipsis. */
export function ttsDemoLabel(demo: string): string {
  return `${Array.from(demo).slice(0, 6).join("")}…`;
}
