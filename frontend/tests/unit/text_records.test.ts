// The five text records: same shape, same placeholders, each in its own language, and every key the
// front end reads exists.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as OpenCC from "opencc-js";
import { describe, expect, it } from "vitest";
import { TEXTS } from "@/lib/i18n";
import { en } from "@/lib/i18n/texts/en";

type Key = keyof typeof en;
const KEYS = Object.keys(en) as Key[];
const TEXT_KEYS = KEYS.filter((k) => k !== "recAsrWarningText");
const RECORDS = Object.entries(TEXTS);
const TRANSLATED = ["zh-Hant", "ko", "ja"] as const;

const PLACEHOLDER_NAMES = [
  "actual", "added", "cause", "chars", "count", "credits", "desc", "duration", "expected", "fallback", "held", "email", "error", "ext", "format", "free", "h", "label", "lang",
  "list", "m", "message", "mic", "min", "model", "n", "name", "path", "percent", "price", "s", "seconds",
  "reason", "secs", "size", "speaker", "status", "sys", "time", "title", "total", "unit", "url", "version", "voice",
];

// Names that read the same in every script: writing them otherwise would rename the thing.
const NAME_ONLY: Record<string, string> = {
  recDefaultTitle: "the default recording title prefix, kept as the program writes it",
  accModelKindTts: "the abbreviation the model list shows for speech synthesis",
  sumTabApi: "names the API connection",
  sumProtocolAnthropic: "a vendor's protocol name",
  sumEndpointPlaceholder: "an example address",
  ttsTabMimo: "an engine's product name",
  ttsTabSupertonic: "an engine's product name",
  ttsModelMimoName: "an engine's product name",
};

// The usual Japanese word for these is written with the same characters as the Chinese one.
const JA_SAME_AS_ZH: Record<string, string> = {
  ...NAME_ONLY,
  winMinimize: "最小化, the window button's standard term",
  winMaximize: "最大化, the window button's standard term",
  comSave: "保存, the standard button word",
  histRetranscribeStop: "停止, the standard button word",
  sumStop: "停止, the standard button word",
  recSubtitle: "字幕 is the word in both",
  accUnitSeconds: "秒 is the unit in both",
  ttsDefaultsColActions: "操作, the standard column heading",
};

const str = (record: object, key: Key) => (record as Record<Key, unknown>)[key] as string;
const placeholders = (text: string) => text.match(/\{[^{}]*\}/g) ?? [];
const letters = /\p{L}/u;
const hangul = /\p{Script=Hangul}/u;
const kanaOrIdeograph = /[\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Han}]/u;

function offenders(keys: Key[], bad: (key: Key) => boolean): string[] {
  return keys.filter(bad);
}

describe("text records", () => {
  it("have the same 1008 keys in the same order", () => {
    expect(KEYS).toHaveLength(1008);
    expect(RECORDS.map(([code]) => code)).toEqual(["en", "zh", "zh-Hant", "ko", "ja"]);
    for (const [, record] of RECORDS) expect(Object.keys(record)).toEqual(KEYS);
  });

  it.each(RECORDS)("%s: every text is a non-empty string with the English placeholders", (_code, record) => {
    expect(offenders(TEXT_KEYS, (k) => typeof str(record, k) !== "string" || str(record, k).trim() === "")).toEqual([]);
    const names = new Set(PLACEHOLDER_NAMES.map((n) => `{${n}}`));
    for (const key of TEXT_KEYS) {
      const found = placeholders(str(record, key));
      expect(found.filter((p) => !names.has(p)), key).toEqual([]);
      expect(new Set(found).size, `${key} repeats a placeholder`).toBe(found.length);
      expect([...found].sort(), key).toEqual(placeholders(str(en, key)).sort());
    }
  });

  it.each(RECORDS)("%s: warning texts for the four codes, the message for any other", (_code, record) => {
    expect(record.recAsrWarningText("reconnecting", "m")).toBe(record.recAsrReconnecting);
    for (const code of ["reconnecting_long", "upstream_stalled", "consumer_gone"]) {
      expect(record.recAsrWarningText(code, "m").length, code).toBeGreaterThan(5);
    }
    expect(record.recAsrWarningText("other", "m")).toBe("m");
  });

  it("translated warning texts differ from the English ones", () => {
    for (const code of TRANSLATED) {
      for (const warning of ["reconnecting", "reconnecting_long", "upstream_stalled", "consumer_gone"]) {
        expect(TEXTS[code].recAsrWarningText(warning, "m"), `${code} ${warning}`).not.toBe(en.recAsrWarningText(warning, "m"));
      }
    }
  });
});

describe("each record is in its own language", () => {
  it.each(TRANSLATED)("%s: no text is left in English", (code) => {
    expect(offenders(TEXT_KEYS, (k) => !(k in NAME_ONLY) && str(TEXTS[code], k) === str(en, k))).toEqual([]);
  });

  it("ja: no text is the simplified Chinese one", () => {
    expect(offenders(TEXT_KEYS, (k) => !(k in JA_SAME_AS_ZH) && str(TEXTS.ja, k) === str(TEXTS.zh, k))).toEqual([]);
  });

  it("ko: every text with letters holds Hangul; ja: every text holds kana or ideographs", () => {
    const ko = (k: Key) => str(TEXTS.ko, k);
    const ja = (k: Key) => str(TEXTS.ja, k);
    expect(offenders(TEXT_KEYS, (k) => !(k in NAME_ONLY) && letters.test(ko(k)) && !hangul.test(ko(k)))).toEqual([]);
    expect(offenders(TEXT_KEYS, (k) => !(k in NAME_ONLY) && !kanaOrIdeograph.test(ja(k)))).toEqual([]);
  });

  it("zh-Hant: converting from simplified to Taiwan forms changes nothing", () => {
    const toTaiwan = OpenCC.Converter({ from: "cn", to: "tw" });
    const texts = TEXT_KEYS.map((k) => str(TEXTS["zh-Hant"], k));
    const warnings = ["reconnecting", "reconnecting_long", "upstream_stalled", "consumer_gone"].map((c) =>
      TEXTS["zh-Hant"].recAsrWarningText(c, ""));
    expect([...texts, ...warnings].filter((t) => toTaiwan(t) !== t)).toEqual([]);
    // The check itself must see simplified forms.
    expect(toTaiwan(str(TEXTS.zh, "histPageTitle"))).not.toBe(str(TEXTS.zh, "histPageTitle"));
  }, 60_000); // loading the conversion dictionaries is slow on a busy machine
});

describe("every text key the front end reads exists", () => {
  const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
  const AREA = "(?:nav|empty|win|floating|language|com|msg|model|err|upd|low|notice|acc|price|task|step|rec|hist|set|md|flow|tr|sum|onb|wel|tts)[A-Z][A-Za-z0-9]*";
  const USES = [
    new RegExp(`\\bt\\.(${AREA})`, "g"),
    new RegExp(`\\bt\\[\\s*["'\`]([A-Za-z0-9]+)["'\`]\\s*\\]`, "g"),
    new RegExp(`currentTexts\\(\\)\\.([A-Za-z0-9]+)`, "g"),
    // Keys named in tables that a page later reads as t[entry.labelKey].
    new RegExp(`\\b(?:\\w*Key|heading|label)\\??\\s*:\\s*["'](${AREA})["']`, "g"),
  ];

  function sources(dir: string): string[] {
    return readdirSync(dir).flatMap((name) => {
      const full = path.join(dir, name);
      if (statSync(full).isDirectory()) return full.endsWith(path.join("lib", "i18n", "texts")) ? [] : sources(full);
      return /\.(ts|tsx)$/.test(name) ? [full] : [];
    });
  }

  it("finds each used key in all five records", () => {
    const used = new Map<string, string>();
    for (const dir of ["app", "shell", "components", "lib", "standalone"]) {
      for (const file of sources(path.join(root, dir))) {
        const text = readFileSync(file, "utf8");
        for (const re of USES) for (const m of text.matchAll(re)) used.set(m[1], path.relative(root, file));
      }
    }
    expect(used.size).toBeGreaterThan(300);
    const missing = [...used].filter(([key]) => RECORDS.some(([, record]) => !(key in record)));
    expect(missing).toEqual([]);
  });
});

describe("texts name places as the interface shows them", () => {
  // What each page holds, by the texts its tabs and sections show.
  const placesUnder = (r: typeof en) => ({
    [r.navSettings]: [r.setTabModels, r.setTabAudioExport, r.setTabCustomApi, r.setTabAbout],
    [r.navAccount]: [r.accRemoteTitle, r.accFeedback, r.accUsageTitle, r.accModelsTitle],
  });

  it.each(RECORDS)("%s: every \"page → place\" names a place of that page", (_code, record) => {
    const places = placesUnder(record);
    const wrong: string[] = [];
    for (const key of TEXT_KEYS) {
      const text = str(record, key);
      for (const [page, inside] of Object.entries(places)) {
        for (const at of text.matchAll(new RegExp(`${page}\\s*→\\s*`, "g"))) {
          const rest = text.slice(at.index + at[0].length);
          if (!inside.some((place) => rest.startsWith(place))) wrong.push(`${key}: ${text}`);
        }
      }
    }
    expect(wrong).toEqual([]);
  });

  it.each(RECORDS)("%s: the service credential and address live in Account's remote service card, memory is freed by the top bar's button", (_code, r) => {
    const card = `${r.navAccount} → ${r.accRemoteTitle}`;
    for (const key of ["accCredentialRefused", "natAsrCredentialRefused", "natStartCredentialRefused", "natRemoteAsrNoEndpoint", "setRemoteServerAccountNote"] as const) {
      expect(r[key], key).toContain(card);
      expect(r[key], key).not.toContain(r.setTabCustomApi);
    }
    expect(r.modelLoadingFirstDone).toContain(r.setClearMemoryShort);
    expect(r.modelLoadingFirstDone).not.toContain("CPU");
  });
});
