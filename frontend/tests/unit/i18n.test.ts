import { describe, expect, it } from "vitest";
import { detectLanguage, fill, pickLang, startLanguage, TEXTS } from "@/lib/i18n";
import { en } from "@/lib/i18n/texts/en";
import { zh } from "@/lib/i18n/texts/zh";

describe("interface languages", () => {
  it.each([
    ["zh-HK", "zh-Hant"], ["ZH-tw", "zh-Hant"], ["zh-MO", "zh-Hant"], ["zh-SG", "zh"], ["zh-CN", "zh"],
    ["ko-KR", "ko"], ["ja", "ja"], ["fr-FR", "en"], ["", "en"], [undefined, "en"],
  ])("detects %s as %s", (tag, code) => {
    expect(detectLanguage(tag)).toBe(code);
  });

  it("lays the stored language over the detected one", () => {
    expect(startLanguage("fr-FR", '{"state":{"language":"ja"},"version":0}')).toBe("ja");
    expect(startLanguage("zh-CN", null)).toBe("zh");
    expect(startLanguage("zh-CN", "not json")).toBe("zh");
    expect(startLanguage("zh-CN", '{"state":{"language":"xx"},"version":0}')).toBe("en");
  });

  it("picks one language out of a multilingual text", () => {
    const four = " 中文 | English | 한국어 | 日本語 ";
    expect(pickLang(four, "en")).toBe("English");
    expect(pickLang(four, "zh-Hant")).toBe("中文");
    expect(pickLang(four, "xx")).toBe("English");
    expect(pickLang("中文|English", "ko")).toBe("English");
    expect(pickLang("  plain  ", "ja")).toBe("plain");
    expect(pickLang("中文| ", "en")).toBe("中文");
  });

  it("has the same keys in every record and fills placeholders", () => {
    expect(Object.keys(en)).toHaveLength(1008);
    expect(Object.keys(zh)).toEqual(Object.keys(en));
    for (const record of Object.values(TEXTS)) expect(Object.keys(record)).toEqual(Object.keys(en));
    const placeholders = (s: unknown) => (typeof s === "string" ? (s.match(/\{[a-z]+\}/g) ?? []).sort() : []);
    for (const key of Object.keys(en) as (keyof typeof en)[]) expect(placeholders(zh[key]), key).toEqual(placeholders(en[key]));
    expect(fill(zh.pricePerMinute, { price: "0.12" })).toBe("0.12 积分/分钟");
  });

  it("keeps dollar patterns of values as written", () => {
    const values = ["a$&b$'c", "/home/u/a$&b", "$`x$$y$1", "$<n>"];
    for (const [lang, record] of Object.entries(TEXTS)) {
      for (const [key, text] of Object.entries(record)) {
        if (typeof text !== "string") continue;
        for (const name of text.match(/\{([a-z]+)\}/gi) ?? []) {
          for (const value of values) {
            const filled = fill(text, { [name.slice(1, -1)]: value });
            expect(filled, `${lang} ${key}`).toContain(value);
            expect(filled.length, `${lang} ${key}`).toBe(text.length - name.length + value.length);
          }
        }
      }
    }
    expect(fill(en.histDeleteConfirm, { title: "a$&b$'c" })).toContain("a$&b$'c");
  });

  it("shows a recording titled a$&b$'c as written in every message that names it", () => {
    const title = "a$&b$'c";
    const n = 2, time = "2026-05-01 09:00";
    const cases: [keyof typeof TEXTS, "histDeleteConfirm" | "histImportDone" | "histMergeMarker", string][] = [
      ["en", "histDeleteConfirm", "Delete \"a$&b$'c\"? This cannot be undone."],
      ["en", "histImportDone", "Import complete: a$&b$'c"],
      ["en", "histMergeMarker", "—— Part 2 \"a$&b$'c\", original start 2026-05-01 09:00 ——"],
      ["zh", "histDeleteConfirm", "确定删除「a$&b$'c」吗？此操作不可撤销。"],
      ["zh", "histImportDone", "导入完成：a$&b$'c"],
      ["zh", "histMergeMarker", "—— 第 2 段会议「a$&b$'c」，原开始时间 2026-05-01 09:00 ——"],
      ["zh-Hant", "histDeleteConfirm", "確定刪除「a$&b$'c」嗎？此操作無法復原。"],
      ["zh-Hant", "histImportDone", "匯入完成：a$&b$'c"],
      ["zh-Hant", "histMergeMarker", "—— 第 2 段會議「a$&b$'c」，原開始時間 2026-05-01 09:00 ——"],
      ["ko", "histDeleteConfirm", "“a$&b$'c”을(를) 삭제할까요? 되돌릴 수 없습니다."],
      ["ko", "histImportDone", "가져오기 완료: a$&b$'c"],
      ["ko", "histMergeMarker", "—— 제2부 “a$&b$'c”, 원래 시작 2026-05-01 09:00 ——"],
      ["ja", "histDeleteConfirm", "「a$&b$'c」を削除しますか？元に戻せません。"],
      ["ja", "histImportDone", "インポート完了：a$&b$'c"],
      ["ja", "histMergeMarker", "—— 第 2 部「a$&b$'c」、元の開始 2026-05-01 09:00 ——"],
    ];
    // Every text that names a recording is in the table, in every language.
    const naming = Object.entries(TEXTS).flatMap(([lang, record]) =>
      Object.entries(record).filter(([, text]) => typeof text === "string" && text.includes("{title}")).map(([key]) => `${lang} ${key}`));
    expect(naming.sort()).toEqual(cases.map(([lang, key]) => `${lang} ${key}`).sort());
    for (const [lang, key, shown] of cases) expect(fill(TEXTS[lang][key], { title, n, time }), `${lang} ${key}`).toBe(shown);
  });

  it("gives warning texts for the known codes and the message otherwise", () => {
    expect(en.recAsrWarningText("reconnecting", "x")).toBe(en.recAsrReconnecting);
    expect(zh.recAsrWarningText("reconnecting", "x")).toBe("远程识别连接中断，正在自动重连…");
    expect(zh.recAsrWarningText("quota", "as sent")).toBe("as sent");
  });
});
