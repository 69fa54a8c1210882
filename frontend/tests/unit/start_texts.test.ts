// The start-up carries English only: another language's record arrives when it is chosen, and
// until then the page keeps showing one whole language rather than a mix.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { currentTexts, languageStore, setLanguage, TEXTS, type Language } from "@/lib/i18n";
import { loadedRecord, loadRecord } from "@/lib/i18n/records";

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

describe("interface texts fetched on demand", () => {
  it("holds only English until another language is chosen, then shows that one whole", async () => {
    expect(loadedRecord("en")).toBe(TEXTS.en);
    expect(loadedRecord("ja")).toBeUndefined();
    setLanguage("ja");
    expect(languageStore.getState().language).toBe("ja");
    // The choice is made at once; the texts stay English until the Japanese record is in.
    expect(currentTexts()).toBe(TEXTS.en);
    await loadRecord("ja");
    expect(currentTexts()).toEqual(TEXTS.ja);
    setLanguage("en");
    expect(currentTexts()).toBe(TEXTS.en);
  });

  it("fetches each record once, whoever asks", async () => {
    const [a, b] = await Promise.all([loadRecord("ko"), loadRecord("ko")]);
    expect(a).toBe(b);
    expect(await loadRecord("ko")).toBe(a);
    for (const code of ["zh", "zh-Hant", "ko", "ja"] as Language[]) expect(await loadRecord(code)).toEqual(TEXTS[code]);
  });

  // The exported main page: the scripts it names must not carry another language's texts (a
  // page or service that imports every record at once would put all five back in).
  it.skipIf(!existsSync(path.join(frontend, "out/index.html")))("keeps other languages out of the main page's scripts", () => {
    const html = readFileSync(path.join(frontend, "out/index.html"), "utf8");
    const scripts = [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => readFileSync(path.join(frontend, "out", m[1]), "utf8"));
    expect(scripts.length).toBeGreaterThan(0);
    expect(scripts.some((s) => s.includes(JSON.stringify(TEXTS.en.navHistory)))).toBe(true);
    for (const code of ["zh", "zh-Hant", "ko", "ja"] as const) {
      const marker = JSON.stringify(TEXTS[code].recNoSoundDetected);
      expect(scripts.filter((s) => s.includes(marker)), code).toEqual([]);
    }
  });
});
