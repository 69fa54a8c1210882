import { beforeEach, describe, expect, it } from "vitest";
import { createClipUrls, formatClipDuration, wavDurationSeconds } from "@/lib/tts/audio-clip";
import { TEXTS } from "@/lib/i18n";
import { mimoVoiceGallery } from "@/lib/tts/voices";
import { isChineseTtsLanguage, looksChinese, ttsLanguageName, ttsLanguages } from "@/lib/tts/languages";
import {
  builtinDefaultVoice, parseStoredDefaults, pickTtsModels, supertonicVoices, TTS_DEFAULTS_KEY, ttsDefaultVoiceStore, ttsPriceText,
} from "@/lib/tts/voices";

const MIMO = { id: "mimo-v2.5-tts" };
const SUPER = { id: "supertonic-3" };

describe("looksChinese", () => {
  it.each([
    ["一二三abcdefg", false], // 3 of 10: exactly 30 % is not Chinese
    ["一二三四abcdef", true],
    ["一 二 三 四 a b c d e f", true], // spaces do not count
    ["㐀㐁㐂㐃abcdef", true], // extension A counts
    ["   \n\t", false],
    ["", false],
  ])("%j → %s", (text, expected) => expect(looksChinese(text)).toBe(expected));
});

describe("speech languages", () => {
  it("lists 32 codes with Chinese first and names them natively, falling back to the code", () => {
    expect(ttsLanguages()).toHaveLength(32);
    expect(ttsLanguages()[0]).toBe("zh");
    expect([ttsLanguageName("yue"), ttsLanguageName("th"), ttsLanguageName("zh-Hant")]).toEqual(["粤语", "ไทย", "zh-Hant"]);
  });

  it.each([["zh", true], ["zh-Hant", true], ["yue", true], ["wuu", true], ["cmn", true], ["en", false], ["th", false]])(
    "isChineseTtsLanguage(%s) = %s", (code, expected) => expect(isChineseTtsLanguage(code)).toBe(expected));
});

describe("builtinDefaultVoice", () => {
  it.each([
    ["en", [MIMO, SUPER], "supertonic-3", "0"],
    ["zh-Hant", [MIMO, SUPER], "mimo-v2.5-tts", "冰糖"],
    ["yue", [MIMO, SUPER], "mimo-v2.5-tts", "冰糖"],
    ["th", [MIMO, SUPER], "mimo-v2.5-tts", "Mia"], // Thai is not one of the 31
    ["en", [MIMO], "mimo-v2.5-tts", "Mia"],
    ["zh", [SUPER], "", ""],
    ["en", [], "", ""],
    ["zh", [], "", ""],
  ])("%s with %j → %s %s", (lang, models, model, voice) => {
    expect(builtinDefaultVoice(lang, models)).toEqual({ model, voice });
  });
});

describe("supertonicVoices", () => {
  it("uses the model's own voices with a text id, else the ten fallbacks", () => {
    expect(supertonicVoices({ voices: [{ id: "a1", gender: "male" }, { id: 7 }, null] })).toEqual([{ id: "a1", gender: "male" }]);
    const fallback = supertonicVoices({ voices: [] });
    expect(fallback.map((v) => v.id)).toEqual(["0", "1", "2", "3", "4", "5", "6", "7", "8", "9"]);
    expect(fallback.filter((v) => v.gender === "female").map((v) => v.id)).toEqual(["0", "1", "2", "3", "4"]);
    expect(supertonicVoices(undefined)).toHaveLength(10);
  });
});

describe("ttsPriceText", () => {
  const T = "{price} credits / 1000 chars";
  it.each([
    [{ price: 0.0125 }, "12.5 credits / 1000 chars"],
    [{ price: 15.000000000000002 / 1000 }, "15 credits / 1000 chars"],
    [{ price: 0.02 }, "20 credits / 1000 chars"],
    [{ price: 0.0123456 }, "12.35 credits / 1000 chars"],
    [{ price: 0 }, "none"],
    [{ price: -1 }, "none"],
    [{ price: "0.01" }, "none"],
    [{}, "none"],
    [undefined, "none"],
  ])("%j → %s", (model, expected) => expect(ttsPriceText(model, T, "none")).toBe(expected));
});

describe("stored default voices", () => {
  it("keeps entries with a text model, empties a non-text voice and drops empty instructions", () => {
    const raw = JSON.stringify({
      zh: { model: "mimo-v2.5-tts", voice: "茉莉", instructions: "calm" },
      en: { voice: "Mia" },
      fr: { model: 3, voice: "x" },
      es: { model: "", voice: "x" },
      de: { model: "supertonic-3", voice: 5 },
      ja: { model: "mimo-v2.5-tts", voice: "Mia", instructions: "" },
      ko: "mimo-v2.5-tts",
    });
    expect(parseStoredDefaults(raw)).toEqual({
      zh: { model: "mimo-v2.5-tts", voice: "茉莉", instructions: "calm" },
      de: { model: "supertonic-3", voice: "" },
      ja: { model: "mimo-v2.5-tts", voice: "Mia" },
    });
  });

  it.each([[null], ["not json"], ["[1,2]"], ["42"], ["null"]])("reads %j as an empty map", (raw) => {
    expect(parseStoredDefaults(raw)).toEqual({});
  });

  describe("the store", () => {
    let saved: Map<string, string>;
    beforeEach(() => {
      saved = new Map();
      (globalThis as { localStorage?: unknown }).localStorage = {
        getItem: (k: string) => saved.get(k) ?? null,
        setItem: (k: string, v: string) => void saved.set(k, v),
        removeItem: (k: string) => void saved.delete(k),
      };
      ttsDefaultVoiceStore.clearAll();
    });

    it("prefers a stored entry, removes one language only, and writes {} when all are restored", () => {
      ttsDefaultVoiceStore.setForLang("en", { model: "mimo-v2.5-tts", voice: "Dean" });
      ttsDefaultVoiceStore.setForLang("zh", { model: "mimo-v2.5-tts", voice: "茉莉" });
      expect(ttsDefaultVoiceStore.resolve("en", [MIMO, SUPER])).toEqual({ model: "mimo-v2.5-tts", voice: "Dean" });
      ttsDefaultVoiceStore.clearLang("en");
      expect(JSON.parse(saved.get(TTS_DEFAULTS_KEY) ?? "")).toEqual({ zh: { model: "mimo-v2.5-tts", voice: "茉莉" } });
      expect(ttsDefaultVoiceStore.resolve("en", [MIMO, SUPER])).toEqual({ model: "supertonic-3", voice: "0" });
      ttsDefaultVoiceStore.clearAll();
      expect(saved.get(TTS_DEFAULTS_KEY)).toBe("{}");
    });

    it("keeps working in memory when the storage refuses writes", () => {
      (globalThis as { localStorage?: unknown }).localStorage = {
        getItem: () => null,
        setItem: () => {
          throw new Error("quota");
        },
      };
      ttsDefaultVoiceStore.setForLang("fr", { model: "supertonic-3", voice: "7" });
      expect(ttsDefaultVoiceStore.resolve("fr", [])).toEqual({ model: "supertonic-3", voice: "7" });
    });
  });
});

describe("clip URLs", () => {
  it("revokes the previous URL on replacement and the last one on dispose", () => {
    const revoked: string[] = [];
    let n = 0;
    const urls = createClipUrls(() => `blob:${++n}`, (u) => revoked.push(u));
    expect(urls.replace(new Uint8Array([1]), "audio/wav")).toBe("blob:1");
    expect(urls.replace(new Uint8Array([2]), "audio/wav")).toBe("blob:2");
    expect(revoked).toEqual(["blob:1"]);
    urls.dispose();
    urls.dispose();
    expect(revoked).toEqual(["blob:1", "blob:2"]);
  });
});

describe("clip length", () => {
  // A PCM WAV of `dataBytes` at `byteRate`, with an optional chunk before "data"; `declared`
  // is the size its header claims (a streamed file may claim more than it has).
  function wav(dataBytes: number, byteRate: number, { declared = dataBytes, extra = 0 } = {}): Uint8Array {
    const bytes = new Uint8Array(44 + (extra ? 8 + extra : 0) + dataBytes);
    const view = new DataView(bytes.buffer);
    const tag = (at: number, s: string) => [...s].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
    tag(0, "RIFF");
    tag(8, "WAVE");
    tag(12, "fmt ");
    view.setUint32(16, 16, true);
    view.setUint32(28, byteRate, true);
    let at = 36;
    if (extra) {
      tag(at, "LIST");
      view.setUint32(at + 4, extra, true);
      at += 8 + extra;
    }
    tag(at, "data");
    view.setUint32(at + 4, declared, true);
    return bytes;
  }

  it("reads a WAV's length from its header and counts only the bytes there", () => {
    expect(wavDurationSeconds(wav(9600, 32000))).toBeCloseTo(0.3);
    expect(wavDurationSeconds(wav(32000, 32000, { extra: 4 }))).toBeCloseTo(1);
    expect(wavDurationSeconds(wav(16000, 32000, { declared: 0xffffffff }))).toBeCloseTo(0.5);
    expect(wavDurationSeconds(wav(100, 0))).toBeNull();
    expect(wavDurationSeconds(new TextEncoder().encode("ID3 not a wav file"))).toBeNull();
  });

  it.each([[0.3, "0:01"], [0, "0:00"], [59.2, "1:00"], [61, "1:01"], [600, "10:00"], [Number.NaN, "0:00"]])("%s s reads %s", (s, text) => {
    expect(formatClipDuration(s)).toBe(text);
  });

  it("names every gallery voice's style in every language", () => {
    for (const [lang, t] of Object.entries(TEXTS)) {
      for (const v of mimoVoiceGallery) expect(t[v.styleKey], `${lang} ${v.id}`).toBeTruthy();
    }
    expect(mimoVoiceGallery.map((v) => TEXTS.zh[v.styleKey])).toEqual(mimoVoiceGallery.map((v) => v.styleZh));
    expect(mimoVoiceGallery.map((v) => TEXTS.en[v.styleKey])).toEqual(mimoVoiceGallery.map((v) => v.styleEn));
    expect(TEXTS.ko.ttsVoiceStyleSunnyBoy).not.toBe(TEXTS.en.ttsVoiceStyleSunnyBoy);
  });
});

describe("pickTtsModels", () => {
  it("uses the service's own names for each tab", () => {
    const cases: { name: string; ids: (string | [string, boolean])[]; mimo?: string; design?: string; supertonic?: string }[] = [
      { name: "the known ids", ids: ["supertonic-3", "mimo-v2.5-tts-voicedesign", "mimo-v2.5-tts"], mimo: "mimo-v2.5-tts", design: "mimo-v2.5-tts-voicedesign", supertonic: "supertonic-3" },
      { name: "newer versions of each family", ids: ["mimo-v3-tts-voicedesign", "Supertonic-4", "mimo-v3-tts"], mimo: "mimo-v3-tts", design: "mimo-v3-tts-voicedesign", supertonic: "Supertonic-4" },
      { name: "other names: the recommended one", ids: ["speech-std", ["speech-hd", true]], mimo: "speech-hd" },
      { name: "other names: the first one", ids: ["speech-std", "speech-hd"], mimo: "speech-std" },
      { name: "only Supertonic", ids: ["supertonic-3"], supertonic: "supertonic-3" },
      { name: "none", ids: [] },
    ];
    for (const c of cases) {
      const models = c.ids.map((x) => (typeof x === "string" ? { id: x } : { id: x[0], recommended: x[1] }));
      const got = pickTtsModels(models);
      expect({ mimo: got.mimo?.id, design: got.design?.id, supertonic: got.supertonic?.id }, c.name)
        .toEqual({ mimo: c.mimo, design: c.design, supertonic: c.supertonic });
    }
  });
});
