// Pure parts of the meeting summary: transcript shortening, prompt building and the four
// stored preferences (presets, output language, method order, AI web sites).
import { isLanguage, type Language } from "@/lib/i18n";
import { safeStorage } from "@/lib/store";
import { BUILTIN_IDS, builtinContent, PRESET_NAMES, type BuiltinId } from "./presets";

export const TRANSCRIPT_LIMIT = 24000;
export const TRANSCRIPT_HEAD = 16000;
export const TRANSCRIPT_TAIL = 6000;
export const TRANSCRIPT_SEPARATOR = "\n\n……\n\n";

export function prepareTranscript(text: string): { text: string; truncated: boolean } {
  if (text.length <= TRANSCRIPT_LIMIT) return { text, truncated: false };
  return { text: text.slice(0, TRANSCRIPT_HEAD) + TRANSCRIPT_SEPARATOR + text.slice(text.length - TRANSCRIPT_TAIL), truncated: true };
}

export const OUTPUT_LANGUAGES: readonly { id: string; english: string; native: string }[] = [
  { id: "zh", english: "Chinese", native: "中文" },
  { id: "en", english: "English", native: "English" },
  { id: "ja", english: "Japanese", native: "日本語" },
  { id: "ko", english: "Korean", native: "한국어" },
  { id: "fr", english: "French", native: "Français" },
  { id: "de", english: "German", native: "Deutsch" },
  { id: "es", english: "Spanish", native: "Español" },
  { id: "pt", english: "Portuguese", native: "Português" },
  { id: "ru", english: "Russian", native: "Русский" },
  { id: "it", english: "Italian", native: "Italiano" },
  { id: "ar", english: "Arabic", native: "العربية" },
  { id: "th", english: "Thai", native: "ไทย" },
  { id: "vi", english: "Vietnamese", native: "Tiếng Việt" },
  { id: "id", english: "Indonesian", native: "Bahasa Indonesia" },
];

function isOutputLanguage(id: unknown): id is string {
  return typeof id === "string" && OUTPUT_LANGUAGES.some((l) => l.id === id);
}

export function defaultOutputLanguage(ui: string): string {
  return isOutputLanguage(ui) ? ui : "en";
}

export interface OutputPrefs {
  lang: string;
  extra: string;
}

export function buildPrompt(template: string, transcript: string, prefs: OutputPrefs): string {
  const instructions: string[] = [];
  if (prefs.lang) {
    const name = OUTPUT_LANGUAGES.find((l) => l.id === prefs.lang)?.english ?? "English";
    instructions.push(`Write the entire output in ${name}.`);
  }
  const extra = prefs.extra.trim();
  if (extra) instructions.push(extra);
  const head = instructions.length === 0 ? template : template + "\n\n" + instructions.join("\n");
  return head + "\n\n" + transcript;
}

export const PROMPTS_KEY = "quorumlane-summary-prompts";
export const OUTPUT_PREFS_KEY = "quorumlane-summary-output-prefs";
export const OLD_OUTPUT_KEY = "quorumlane-summary-output-language-prompt";
export const METHOD_ORDER_KEY = "quorumlane-summary-method-order";
export const SITES_KEY = "quorumlane-ai-web-sites";

export function loadOutputPrefs(ui: string): OutputPrefs {
  const fallback = { lang: defaultOutputLanguage(ui), extra: "" };
  try {
    const raw = safeStorage.get(OUTPUT_PREFS_KEY);
    if (raw !== null) {
      const v = JSON.parse(raw) as { lang?: unknown; extra?: unknown };
      return { lang: isOutputLanguage(v?.lang) ? v.lang : fallback.lang, extra: typeof v?.extra === "string" ? v.extra : "" };
    }
    const old = safeStorage.get(OLD_OUTPUT_KEY);
    if (old !== null) {
      safeStorage.remove(OLD_OUTPUT_KEY);
      const migrated = { lang: fallback.lang, extra: old.trim() };
      saveOutputPrefs(migrated);
      return migrated;
    }
  } catch {
    // Malformed preferences count as none.
  }
  return fallback;
}

export function saveOutputPrefs(prefs: OutputPrefs): void {
  safeStorage.set(OUTPUT_PREFS_KEY, JSON.stringify(prefs));
}

export const METHODS = ["remote", "local", "api", "web"] as const;
export type Method = (typeof METHODS)[number];

export function loadMethodOrder(): Method[] {
  try {
    const raw = safeStorage.get(METHOD_ORDER_KEY);
    if (raw !== null) {
      const v = JSON.parse(raw) as unknown;
      if (
        Array.isArray(v) &&
        v.length === 4 &&
        v.every((m) => typeof m === "string" && (METHODS as readonly string[]).includes(m)) &&
        new Set(v).size === 4
      ) {
        return v as Method[];
      }
    }
  } catch {
    // Fall back to the default order.
  }
  return [...METHODS];
}

/** Moves the dragged method before the one it was dropped on. */
export function reorderMethods(order: readonly Method[], dragged: Method, target: Method): Method[] {
  if (dragged === target) return [...order];
  const rest = order.filter((m) => m !== dragged);
  const at = rest.indexOf(target);
  rest.splice(at < 0 ? rest.length : at, 0, dragged);
  return rest;
}

export function saveMethodOrder(order: readonly Method[]): void {
  safeStorage.set(METHOD_ORDER_KEY, JSON.stringify(order));
}

export interface AiSite {
  id: string;
  name: string;
  url: string;
  builtin?: boolean;
}

export const BUILTIN_SITES: readonly AiSite[] = [
  { id: "deepseek", name: "DeepSeek", url: "https://chat.deepseek.com/", builtin: true },
  { id: "qwen", name: "通义千问", url: "https://tongyi.aliyun.com/qianwen/", builtin: true },
  { id: "kimi", name: "Kimi", url: "https://kimi.moonshot.cn/", builtin: true },
  { id: "doubao", name: "豆包", url: "https://www.doubao.com/chat/", builtin: true },
  { id: "chatgpt", name: "ChatGPT", url: "https://chatgpt.com/", builtin: true },
  { id: "gemini", name: "Gemini", url: "https://gemini.google.com/", builtin: true },
  { id: "claude", name: "Claude", url: "https://claude.ai/new", builtin: true },
  { id: "copilot", name: "Copilot", url: "https://copilot.microsoft.com/", builtin: true },
];

export function loadSites(): AiSite[] {
  try {
    const raw = safeStorage.get(SITES_KEY);
    if (raw !== null) {
      const v = JSON.parse(raw) as unknown;
      if (Array.isArray(v) && v.length > 0) return v as AiSite[];
    }
  } catch {
    // Fall back to the built-ins.
  }
  return BUILTIN_SITES.map((s) => ({ ...s }));
}

export function saveSites(sites: readonly AiSite[]): void {
  safeStorage.set(SITES_KEY, JSON.stringify(sites));
}

export interface Preset {
  id: string;
  name: string;
  content: string;
  builtin?: boolean;
}

function isBuiltinId(id: string): id is BuiltinId {
  return (BUILTIN_IDS as readonly string[]).includes(id);
}

export function builtinPresets(lang: Language): Preset[] {
  return BUILTIN_IDS.map((id) => ({ id, name: PRESET_NAMES[lang][id], content: builtinContent(id, lang), builtin: true }));
}

export function loadPresets(lang: Language): Preset[] {
  const base = builtinPresets(lang);
  try {
    const raw = safeStorage.get(PROMPTS_KEY);
    if (raw === null) return base;
    const v = JSON.parse(raw) as { overrides?: Record<string, { name?: unknown; content?: unknown }>; customs?: unknown };
    const overrides = v?.overrides && typeof v.overrides === "object" ? v.overrides : {};
    const list = base.map((p) => {
      const o = overrides[p.id];
      if (!o) return p;
      return { ...p, name: typeof o.name === "string" ? o.name : p.name, content: typeof o.content === "string" ? o.content : p.content };
    });
    if (Array.isArray(v?.customs)) {
      for (const c of v.customs as Preset[]) {
        if (c && typeof c.id === "string" && !isBuiltinId(c.id)) list.push({ id: c.id, name: String(c.name ?? ""), content: String(c.content ?? "") });
      }
    }
    return list;
  } catch {
    return base;
  }
}

/** Keeps what differs from the built-ins of the interface language: custom presets and edited built-ins. */
export function reducePresets(list: readonly Preset[], lang: Language): Preset[] {
  const base = builtinPresets(lang);
  return list.filter((p) => {
    if (!isBuiltinId(p.id)) return true;
    const b = base.find((x) => x.id === p.id)!;
    return b.name !== p.name || b.content !== p.content;
  });
}

export function savePresets(list: readonly Preset[], lang: Language): void {
  const overrides: Record<string, { name: string; content: string }> = {};
  const customs: { id: string; name: string; content: string }[] = [];
  for (const p of reducePresets(list, lang)) {
    if (isBuiltinId(p.id)) overrides[p.id] = { name: p.name, content: p.content };
    else customs.push({ id: p.id, name: p.name, content: p.content });
  }
  safeStorage.set(PROMPTS_KEY, JSON.stringify({ overrides, customs }));
}

export function isModifiedBuiltin(p: Preset, lang: Language): boolean {
  if (!isBuiltinId(p.id)) return false;
  return reducePresets([p], lang).length > 0;
}

export { isLanguage };

/** Models of the "doubao-mt" protocol translate only: never offered for a summary. */
export function summaryRemoteModels<M extends { id: string; protocol?: string }>(models: readonly M[]): M[] {
  return models.filter((m) => m.protocol !== "doubao-mt" && m.id !== "doubao-mt");
}

export function remoteModelToSend(value: string | null | undefined): string | undefined {
  return value && value !== "doubao-mt" ? value : undefined;
}
