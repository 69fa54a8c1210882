// History helpers, the offline recognition store, the summary's pure parts and the print page's logic.
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "./fake_shell";
import { en } from "@/lib/i18n/texts/en";
import { zh } from "@/lib/i18n/texts/zh";
import { copyFormattedHtml } from "@/lib/history/copy-html";
import {
  copyTranscriptText,
  defaultOfflineChoice,
  historyFormat,
  initialTab,
  limitTitle,
  mergeOrder,
  offlineInfoLine,
  offlineModelLabel,
  offlineProvider,
  sourceLabel,
  speakersOf,
  statusBadge,
  summaryTranscript,
  tabSegments,
  type Segment,
} from "@/lib/history/format";
import { BUILTIN_IDS, builtinContent, PRESET_NAMES } from "@/lib/history/presets";
import { applyStreamEvent, startedStream } from "@/lib/history/stream";
import { SUMMARY_ANSWER_CAP, SummaryRuns, type GenerateRequest } from "@/lib/history/summary-runs";
import {
  buildPrompt,
  builtinPresets,
  defaultOutputLanguage,
  loadMethodOrder,
  loadOutputPrefs,
  loadPresets,
  loadSites,
  METHOD_ORDER_KEY,
  OLD_OUTPUT_KEY,
  OUTPUT_PREFS_KEY,
  prepareTranscript,
  PROMPTS_KEY,
  remoteModelToSend,
  reorderMethods,
  savePresets,
  SITES_KEY,
  summaryRemoteModels,
} from "@/lib/history/summary";
import { loadRecordingDetail, SEGMENT_BULK_PAGE_SIZE, SEGMENT_PAGE_SIZE } from "@/lib/history/detail-loader";
import { firstRowAt, rowOffsets, updateHeights, visibleWindow } from "@/lib/history/virtual-rows";
import { completionToast } from "@/lib/retranscription/subscribe";
import { initialRetranscriptionState, retranscriptionActions as a, retranscriptionStore } from "@/lib/retranscription/store";
import { normaliseAsrChoice, speechModelRules } from "@/lib/speech-models";
import { fetchPending, startPrint } from "@/standalone/print-summary/fetch";
import { localDate, textsFor } from "@/standalone/print-summary/texts";
import { importFailureReason, importSelectFailureText } from "@/lib/history/import-failure";

let storage: Map<string, string>;
beforeEach(() => {
  storage = new Map();
  (globalThis as { localStorage?: unknown }).localStorage = {
    getItem: (k: string) => (storage.has(k) ? storage.get(k)! : null),
    setItem: (k: string, v: string) => void storage.set(k, String(v)),
    removeItem: (k: string) => void storage.delete(k),
  };
});

const f = historyFormat("en-US");

describe("history formatting", () => {
  it.each([
    [null, "--:--"],
    [undefined, "--:--"],
    [-1, "--:--"],
    [0, "00:00"],
    [59_999, "00:59"],
    [7_500_000, "125:00"],
    [18_187_000, "303:07"],
  ])("formatDurationMs(%s) = %s", (ms, text) => {
    expect(f.formatDurationMs(ms)).toBe(text);
  });

  it.each([
    [-500, "00:00"],
    [61_900, "01:01"],
    [3_600_000, "60:00"],
  ])("formatSegmentTime(%s) = %s", (ms, text) => {
    expect(f.formatSegmentTime(ms)).toBe(text);
  });

  it("shows an invalid time as its first 16 characters in the list and whole in the header", () => {
    expect(f.formatCreatedAt("not-a-date-at-all, really")).toBe("not-a-date-at-al");
    expect(f.formatCreatedAtFull("not-a-date-at-all, really")).toBe("not-a-date-at-all, really");
    expect(f.formatCreatedAt("2026-03-04T05:06:07Z")).toMatch(/Mar/);
  });

  it.each([
    ["import", en.histSourceImport],
    ["record", en.histSourceRecord],
    ["recording", en.histSourceRecord],
    ["realtime", en.histSourceRecord],
    ["merged-elsewhere", "merged-elsewhere"],
    [null, en.histSourceUnknown],
  ])("source %s reads %s", (source, text) => {
    expect(sourceLabel(source, en)).toBe(text);
  });

  it.each([
    ["completed", "Completed", "success"],
    ["done", "Completed", "success"],
    ["pending", "Pending", "warning"],
    ["processing", "Transcribing", "warning"],
    ["error", "Failed", "destructive"],
    ["odd", "odd", "secondary"],
  ])("status %s is a %s badge", (status, text, variant) => {
    expect(statusBadge(status, en)).toEqual({ text, variant });
  });
  it("shows no badge for an empty status", () => expect(statusBadge("", en)).toBeNull());

  it("merges oldest first by the stored time texts", () => {
    const list = [{ id: "c", created_at: "2026-01-03T00:00:00Z" }, { id: "a", created_at: "2026-01-01T00:00:00Z" }, { id: "b", created_at: "2026-01-02T00:00:00Z" }];
    expect(mergeOrder(list).map((r) => r.id)).toEqual(["a", "b", "c"]);
  });
});

const SEGS: Segment[] = [
  { id: "1", text: "hello", start_ms: 1000, source: "realtime", translation: "你好" },
  { id: "2", text: "first", start_ms: 2000, source: "offline_asr", speaker: "1" },
  { id: "3", text: "again", start_ms: 3000, source: "offline_asr", speaker: "1" },
  { id: "4", text: "other", start_ms: 65_000, source: "offline_asr", speaker: "2" },
  { id: "5", text: "imported", start_ms: 70_000, source: "import" },
];

describe("recording detail", () => {
  it("splits segments into tabs and opens on offline when any offline segment exists", () => {
    expect(tabSegments(SEGS, "realtime").map((s) => s.id)).toEqual(["1", "5"]);
    expect(tabSegments(SEGS, "offline").map((s) => s.id)).toEqual(["2", "3", "4"]);
    expect(initialTab(SEGS)).toBe("offline");
    expect(initialTab(tabSegments(SEGS, "realtime"))).toBe("realtime");
    expect(speakersOf(SEGS)).toEqual(["1", "2"]);
  });

  it("builds the copied text and the summary transcript", () => {
    const names = { "2": "Alice" };
    expect(copyTranscriptText(SEGS.slice(0, 4), names, en, "en")).toBe("hello\n你好\nSpeaker 1: first\nSpeaker 1: again\nAlice: other");
    expect(copyTranscriptText(SEGS.slice(3, 4), names, zh, "zh")).toBe("Alice：other");
    expect(summaryTranscript(SEGS.slice(1, 4), names, zh, f)).toBe("说话人1 [00:02] first\n说话人1 [00:03] again\nAlice [01:05] other");
  });

  it.each([
    [{ model: "sense-voice", duration: 125.4, elapsed: 12.345 }, "Offline speech recognition model: SenseVoice (Local) · Audio length: 2:05 · Recognition time: 12.3s"],
    [{ model: "", duration: 59.6, elapsed: 0 }, "Audio length: 0:59"],
    [{ model: "", duration: 10.57, elapsed: 0 }, "Audio length: 0:10"],
    [{ model: "mimo-v2.5-asr", duration: 0, elapsed: 3 }, "Offline speech recognition model: MIMO-ASR · Recognition time: 3.0s"],
    [{ model: "", duration: 0, elapsed: 9 }, ""],
  ])("offline info line %#", (info, line) => {
    expect(offlineInfoLine(info, en, "en")).toBe(line);
  });

  it("labels offline models and picks the provider", () => {
    expect(offlineModelLabel("r-aro-480ms", zh)).toBe("R-ARO（本地）");
    expect(offlineModelLabel("qwen-audio-3.0-asr-flash", en)).toBe("Qwen-ASR");
    expect(offlineModelLabel("whatever", en)).toBe("whatever");
    expect([offlineProvider("remote"), offlineProvider("r-aro-480ms"), offlineProvider("sense-voice")]).toEqual(["remote", "r-aro", "sherpaonnx"]);
  });

  it("skips a streaming engine as the default offline model", () => {
    const rules = speechModelRules({
      scene: "offline",
      localModels: [{ name: "sense-voice", status: "Ready" } as never],
      remoteModels: [{ id: "file-asr" }],
      remoteValue: "file-asr",
      remoteEnabled: true,
    }, en);
    const pick = (engine: string | null, live: string) => defaultOfflineChoice([engine, live], rules.isValid, normaliseAsrChoice, rules.defaultChoice());
    expect(pick("r-aro-480ms", "qwen3-asr-remote-x")).toBe("remote");
    expect(pick("r-aro-480ms", "r-aro-480ms")).toBe("sense-voice");
    expect(pick("sense-voice", "remote")).toBe("sense-voice");
  });
});

describe("long transcripts", () => {
  it("draws only the rows that meet the visible stretch", () => {
    const heights = new Float64Array([10, 20, 30, 40]);
    const offsets = rowOffsets(heights);
    expect(Array.from(offsets)).toEqual([0, 10, 30, 60, 100]);
    expect([firstRowAt(offsets, -5), firstRowAt(offsets, 0), firstRowAt(offsets, 29.9), firstRowAt(offsets, 30), firstRowAt(offsets, 500)]).toEqual([0, 0, 1, 2, 4]);
    const cases: Array<[number, number, [number, number]]> = [
      [0, 5, [0, 1]],
      [15, 35, [1, 3]],
      [-50, 1000, [0, 4]],
      [-50, -10, [0, 1]], // above the list: its first row stays drawn
      [200, 300, [3, 4]], // below it: its last
    ];
    for (const [top, bottom, window] of cases) expect(visibleWindow(offsets, top, bottom)).toEqual(window);
    expect(visibleWindow(rowOffsets(new Float64Array(0)), 0, 100)).toEqual([0, 0]);

    // A million rows: the window stays a handful of rows wherever it is.
    const many = rowOffsets(new Float64Array(1_000_000).fill(28));
    expect(visibleWindow(many, 28 * 500_000, 28 * 500_000 + 560)).toEqual([500_000, 500_021]);

    expect(updateHeights(heights, [[1, 20.2], [2, 0], [9, 50]])).toBe(false); // within half a pixel, hidden, outside
    expect(updateHeights(heights, [[3, 44]])).toBe(true);
    expect(heights[3]).toBe(44);
  });

  it("loads a recording's segments page by page and stops when another one is chosen", async () => {
    const shell = installFakeShell();
    const all = Array.from({ length: SEGMENT_PAGE_SIZE + SEGMENT_BULK_PAGE_SIZE + 5 }, (_, i) => ({ id: `r::${i}`, text: `line ${i}`, start_ms: i }));
    shell.answers.set("api_get_recording_metadata", () => ({ id: "r", title: "Long", created_at: "2026-01-01T00:00:00+00:00" }));
    shell.answers.set("api_get_recording_segments", (a) => {
      const offset = a.offset as number;
      const limit = a.limit as number;
      return { segments: all.slice(offset, offset + limit), total_count: all.length, has_more: offset + limit < all.length };
    });
    // The first page is small and handed over at once; the rest comes in larger pages.
    const partials: number[] = [];
    const d = await loadRecordingDetail("r", () => true, (p) => partials.push(p.partial ? p.segments.length : -1));
    expect(d?.title).toBe("Long");
    expect(d?.segments).toEqual(all);
    expect(d?.partial).toBeUndefined();
    expect(partials).toEqual([SEGMENT_PAGE_SIZE, SEGMENT_PAGE_SIZE + SEGMENT_BULK_PAGE_SIZE]);
    expect(shell.calls.map((c) => c.cmd)).toEqual(["api_get_recording_metadata", "api_get_recording_segments", "api_get_recording_segments", "api_get_recording_segments"]);
    expect(shell.calls.slice(1).map((c) => c.args)).toEqual([
      { recordingId: "r", limit: SEGMENT_PAGE_SIZE, offset: 0, source: null },
      { recordingId: "r", limit: SEGMENT_BULK_PAGE_SIZE, offset: SEGMENT_PAGE_SIZE, source: null },
      { recordingId: "r", limit: SEGMENT_BULK_PAGE_SIZE, offset: SEGMENT_PAGE_SIZE + SEGMENT_BULK_PAGE_SIZE, source: null },
    ]);

    shell.calls = [];
    let pages = 0;
    shell.answers.set("api_get_recording_segments", () => {
      pages++;
      return { segments: all.slice(0, SEGMENT_PAGE_SIZE), total_count: all.length, has_more: true };
    });
    expect(await loadRecordingDetail("r", () => pages < 1)).toBeNull();
    expect(pages).toBe(1);
  });
});

describe("offline recognition store", () => {
  beforeEach(() => retranscriptionStore.setState(initialRetranscriptionState()));

  it("never moves progress back and ignores events of another recording", () => {
    a.start("m1");
    a.setProgress({ meeting_id: "m1", progress_percentage: 40, message: "chunk 2" });
    a.setProgress({ meeting_id: "m1", progress_percentage: 25, message: "" });
    a.setProgress({ meeting_id: "m2", progress_percentage: 90, message: "other" });
    expect(retranscriptionStore.getState()).toMatchObject({ meetingId: "m1", progress: 40, message: "chunk 2" });
  });

  it("replaces a partial of a held chunk and keeps them ordered", () => {
    a.start("m1");
    a.setPartial({ meeting_id: "m1", chunk_index: 2, text: "c" });
    a.setPartial({ meeting_id: "m1", chunk_index: 0, text: "a" });
    a.setPartial({ meeting_id: "m1", chunk_index: 2, text: "c2" });
    a.setPartial({ meeting_id: "m9", chunk_index: 1, text: "x" });
    expect(retranscriptionStore.getState().partials.map((p) => p.text)).toEqual(["a", "c2"]);
  });

  it("finish counts the run and remembers it; conclude does neither", () => {
    a.start("m1");
    a.setStopping(true);
    a.finish({ meeting_id: "m1" });
    expect(retranscriptionStore.getState()).toMatchObject({ meetingId: null, progress: null, partials: [], stopping: false, completionTick: 1, lastResult: { meetingId: "m1" } });
    a.start("m2");
    a.conclude();
    expect(retranscriptionStore.getState()).toMatchObject({ meetingId: null, completionTick: 1, lastResult: { meetingId: "m1" } });
  });

  it("announces a finished run with or without warnings", () => {
    expect(completionToast({ segments_count: 7 }, en)).toEqual({ kind: "success", text: "Re-transcription complete — 7 segments" });
    expect(completionToast({ segments_count: 3, warnings: ["a", "b"] }, en)).toMatchObject({ kind: "warning", description: "a\nb", duration: 15000 });
  });
});

describe("summary prompt", () => {
  it.each([
    [24_000, 24_000, false],
    [24_001, 16_000 + 6 + 6_000, true],
  ])("a transcript of %i characters", (n, length, truncated) => {
    const text = "a".repeat(n - 1) + "z";
    const out = prepareTranscript(text);
    expect(out.truncated).toBe(truncated);
    expect(out.text.length).toBe(length);
    if (truncated) {
      expect(out.text.slice(16_000, 16_006)).toBe("\n\n……\n\n");
      expect(out.text.endsWith("z")).toBe(true);
    }
  });

  it.each([
    [{ lang: "en", extra: "" }, "T\n\nWrite the entire output in English.\n\nX"],
    [{ lang: "", extra: "" }, "T\n\nX"],
    [{ lang: "", extra: "  short  " }, "T\n\nshort\n\nX"],
    [{ lang: "xx", extra: "focus" }, "T\n\nWrite the entire output in English.\nfocus\n\nX"],
    [{ lang: "ja", extra: "" }, "T\n\nWrite the entire output in Japanese.\n\nX"],
  ])("prompt with %j", (prefs, prompt) => {
    expect(buildPrompt("T", "X", prefs)).toBe(prompt);
  });

  it("defaults the output language to the interface language when listed", () => {
    expect([defaultOutputLanguage("zh"), defaultOutputLanguage("zh-Hant"), defaultOutputLanguage("ko")]).toEqual(["zh", "en", "ko"]);
  });

  it("never offers or sends the translation-only remote model", () => {
    expect(summaryRemoteModels([{ id: "a" }, { id: "doubao-mt" }, { id: "b", protocol: "doubao-mt" }]).map((m) => m.id)).toEqual(["a"]);
    expect([remoteModelToSend("doubao-mt"), remoteModelToSend(""), remoteModelToSend("m")]).toEqual([undefined, undefined, "m"]);
  });
});

describe("stored summary preferences", () => {
  it.each([
    [null, ["remote", "local", "api", "web"]],
    [JSON.stringify(["web", "api", "local", "remote"]), ["web", "api", "local", "remote"]],
    [JSON.stringify(["web", "web", "local", "remote"]), ["remote", "local", "api", "web"]],
    [JSON.stringify(["web", "api", "local"]), ["remote", "local", "api", "web"]],
    ["{bad", ["remote", "local", "api", "web"]],
  ])("method order %s", (stored, order) => {
    if (stored !== null) storage.set(METHOD_ORDER_KEY, stored);
    expect(loadMethodOrder()).toEqual(order);
  });

  it("reorders a dragged method before its target", () => {
    expect(reorderMethods(["remote", "local", "api", "web"], "web", "local")).toEqual(["remote", "web", "local", "api"]);
    expect(reorderMethods(["remote", "local", "api", "web"], "remote", "remote")).toEqual(["remote", "local", "api", "web"]);
  });

  it("migrates the old output key once and reads malformed preferences as defaults", () => {
    storage.set(OLD_OUTPUT_KEY, "  be brief ");
    expect(loadOutputPrefs("zh")).toEqual({ lang: "zh", extra: "be brief" });
    expect(storage.has(OLD_OUTPUT_KEY)).toBe(false);
    expect(JSON.parse(storage.get(OUTPUT_PREFS_KEY)!)).toEqual({ lang: "zh", extra: "be brief" });
    storage.set(OUTPUT_PREFS_KEY, JSON.stringify({ lang: "xx", extra: 5 }));
    expect(loadOutputPrefs("zh-Hant")).toEqual({ lang: "en", extra: "" });
    storage.set(OUTPUT_PREFS_KEY, "{");
    expect(loadOutputPrefs("ja")).toEqual({ lang: "ja", extra: "" });
  });

  it("stores only edited built-ins and customs, and drops an override edited back", () => {
    const list = builtinPresets("en");
    list[1] = { ...list[1], content: "mine" };
    savePresets([...list, { id: "custom-1", name: "C", content: "c" }], "en");
    const stored = JSON.parse(storage.get(PROMPTS_KEY)!);
    expect(Object.keys(stored.overrides)).toEqual(["default"]);
    expect(stored.customs).toEqual([{ id: "custom-1", name: "C", content: "c" }]);
    const loaded = loadPresets("zh");
    expect(loaded.map((p) => p.name)).toEqual([...Object.values(PRESET_NAMES.zh).map((n, i) => (i === 1 ? "Meeting Minutes (Default)" : n)), "C"]);
    savePresets(builtinPresets("en"), "en");
    expect(JSON.parse(storage.get(PROMPTS_KEY)!)).toEqual({ overrides: {}, customs: [] });
    storage.set(PROMPTS_KEY, "nope");
    expect(loadPresets("en")).toEqual(builtinPresets("en"));
  });

  it("gives the built-in sites for an empty or unreadable list", () => {
    expect(loadSites().map((s) => s.id)).toEqual(["deepseek", "qwen", "kimi", "doubao", "chatgpt", "gemini", "claude", "copilot"]);
    storage.set(SITES_KEY, "[]");
    expect(loadSites()).toHaveLength(8);
    storage.set(SITES_KEY, JSON.stringify([{ id: "x", name: "X", url: "https://x" }]));
    expect(loadSites()).toEqual([{ id: "x", name: "X", url: "https://x" }]);
  });
});

describe("built-in preset contents", () => {
  // The shape every language keeps: first-level sections, emoji headings, table widths.
  const shape = (text: string) => ({
    sections: text.split("\n").filter((l) => l.startsWith("# ")).length,
    emoji: text.split("\n").filter((l) => l.startsWith("## ")).map((l) => l.slice(3).split(" ")[0]),
    tables: text.split("\n").filter((l) => /^\|(---\|)+$/.test(l)).map((l) => l.length),
  });
  const LANGS = ["en", "zh", "zh-Hant", "ko", "ja"] as const;

  it.each(BUILTIN_IDS)("%s is written in each language with the same sections, emoji and tables", (id) => {
    const texts = LANGS.map((lang) => builtinContent(id, lang));
    expect(new Set(texts).size).toBe(LANGS.length);
    for (const [i, lang] of LANGS.entries()) expect(shape(texts[i]), lang).toEqual(shape(texts[0]));
    // The scripts are each language's own: no Hangul or kana outside ko and ja, and
    // Traditional Chinese without the simplified forms of its common characters.
    expect(builtinContent(id, "ko")).toMatch(/[\uac00-\ud7a3]/);
    expect(builtinContent(id, "ja")).toMatch(/[\u3040-\u30ff]/);
    expect(builtinContent(id, "zh-Hant")).not.toMatch(/[记录务话题议讨论结这说应为]/);
    expect(builtinContent(id, "zh-Hant")).toMatch(/[記錄務話題議討論結這說應為]/);
  });
});

describe("summary stream", () => {
  it("takes only the current request's events; a done text replaces the tokens and is saved", () => {
    let s = startedStream("r1");
    for (const e of [
      { requestId: "r1", kind: "thinking", text: "hmm" },
      { requestId: "r0", kind: "token", text: "stale" },
      { requestId: "r1", kind: "token", text: "a" },
      { requestId: "r1", kind: "token", text: "b" },
    ]) s = applyStreamEvent(s, e).state;
    expect(s).toMatchObject({ result: "ab", reasoning: "hmm", thinkingChars: 0, streaming: true });
    const done = applyStreamEvent(s, { requestId: "r1", kind: "done", text: "final", truncated: true });
    expect(done.save).toBe("final");
    expect(done.state).toMatchObject({ result: "final", streaming: false, truncated: true, requestId: null });
    expect(applyStreamEvent(done.state, { requestId: "r1", kind: "token", text: "late" }).state).toBe(done.state);
  });

  it("an error ends the run with its code; a blank result is not saved", () => {
    const err = applyStreamEvent(startedStream("r"), { requestId: "r", kind: "error", text: "boom", code: "local_engine_failed" });
    expect(err.failure).toBe("boom");
    expect(err.state.error).toEqual({ text: "boom", code: "local_engine_failed" });
    expect(applyStreamEvent(startedStream("r"), { requestId: "r", kind: "done", text: " " }).save).toBeUndefined();
  });
});

describe("copy formatted", () => {
  it("turns headings, lists and inline marks into a small HTML document", () => {
    const md = "# Title\nSome **bold** and *it* with `x<y`\n- one\n2) two\n\nend & more  ";
    expect(copyFormattedHtml(md)).toBe(
      "<div><h1>Title</h1>\n<p>Some <strong>bold</strong> and <em>it</em> with <code>x&lt;y</code></p>\n<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n<p>end &amp; more</p></div>",
    );
  });
});

describe("print page", () => {
  const noWait = () => Promise.resolve();

  it("renders empty after 20 empty answers and stops after 20 failures", async () => {
    let calls = 0;
    expect(await fetchPending(async () => (calls++, null), noWait)).toEqual({ title: "", html: "" });
    expect(calls).toBe(20);
    calls = 0;
    expect(await fetchPending(async () => { calls++; throw new Error("x"); }, noWait)).toBeNull();
    expect(calls).toBe(20);
    calls = 0;
    expect(await fetchPending(async () => (++calls < 3 ? { title: "T", html: "" } : { title: "T", html: "<p>x</p>" }), noWait)).toEqual({ title: "T", html: "<p>x</p>" });
    expect(calls).toBe(3);
  });

  // The main window's language: the stored entry, else the one detected from the browser.
  it.each([
    [null, "zh-CN", "由 Quorumlane 生成"],
    [null, "en-US", "Generated by Quorumlane"],
    [null, "ko-KR", "Quorumlane에서 생성됨"],
    [null, "zh-TW", "由 Quorumlane 產生"],
    [null, "fr-FR", "Generated by Quorumlane"],
    [JSON.stringify({ state: { language: "en" } }), "zh-CN", "Generated by Quorumlane"],
    [JSON.stringify({ state: { language: "zh-Hant" } }), "en-US", "由 Quorumlane 產生"],
    [JSON.stringify({ state: { language: "ja" } }), "en-US", "Quorumlane で生成"],
    [JSON.stringify({ state: { language: "xx" } }), "zh-CN", "Generated by Quorumlane"],
    ["{", "zh-CN", "由 Quorumlane 生成"],
    ["{", "ja-JP", "Quorumlane で生成"],
  ])("language entry %s with browser %s gives %s", (stored, tag, meta) => {
    expect(textsFor(stored, tag).meta).toBe(meta);
  });

  it("pads the local date and prints natively outside Windows, falling back to the page's own print", async () => {
    expect(localDate(new Date(2026, 0, 5))).toBe("2026-01-05");
    const seen: string[] = [];
    await startPrint("Mozilla (X11; Linux)", async () => void seen.push("native"), () => seen.push("own"));
    await startPrint("Mozilla (X11; Linux)", async () => { throw new Error("no"); }, () => seen.push("own-fallback"));
    await startPrint("Mozilla (WINDOWS NT)", async () => void seen.push("native!"), () => seen.push("own-win"));
    expect(seen).toEqual(["native", "own-fallback", "own-win"]);
  });
});

describe("summary runs", () => {
  const REQ: GenerateRequest = { method: "api", prompt: "p", apiConfig: { protocol: "openai", endpoint: "http://x", apiKey: "", model: "m" } };

  async function setup() {
    const shell = installFakeShell();
    shell.answers.set("plugin:event|listen", () => 1);
    const runs = new SummaryRuns();
    const saved: string[] = [];
    const failures: string[] = [];
    runs.onSaved((at) => saved.push(`${at.recordingId}/${at.source}`));
    runs.onFailure((text) => failures.push(text));
    const settle = () => new Promise((r) => setTimeout(r, 0));
    const emit = (payload: object) => {
      const listen = shell.calls.find((c) => c.cmd === "plugin:event|listen" && c.args.event === "summary-stream")!;
      shell.emit(listen.args.handler as number, { event: "summary-stream", id: 1, payload });
    };
    const saves = () => shell.calls.filter((c) => c.cmd === "summary_save").map((c) => c.args);
    return { shell, runs, saved, failures, settle, emit, saves };
  }

  it("saves each run under the recording and tab it was started for, whatever is shown when it ends", async () => {
    const { runs, settle, emit, saves, saved } = await setup();
    // Started on Real-time; the page then shows Offline and another recording's run starts.
    const a = runs.start(REQ, "rec-1", "realtime");
    await settle();
    const other: GenerateRequest = { ...REQ, prompt: "q" };
    const b = runs.start(other, "rec-2", "offline");
    await settle();
    emit({ requestId: a.requestId, kind: "token", text: "A1 " });
    emit({ requestId: b.requestId, kind: "token", text: "B1" });
    emit({ requestId: a.requestId, kind: "token", text: "A2" });
    emit({ requestId: b.requestId, kind: "done", text: "" });
    emit({ requestId: a.requestId, kind: "done", text: "" });
    await settle();
    expect(saves()).toEqual([
      { recordingId: "rec-2", source: "offline", content: "B1" },
      { recordingId: "rec-1", source: "realtime", content: "A1 A2" },
    ]);
    expect(saved).toEqual(["rec-2/offline", "rec-1/realtime"]);
    expect(runs.runFor(REQ)).toBe(a);
    expect(a.state).toMatchObject({ streaming: false, result: "A1 A2" });
  });

  it("a stopped, failed or refused run saves nothing; a retry stays under its first request", async () => {
    const { shell, runs, settle, emit, saves, failures } = await setup();
    const stopped = runs.start(REQ, "rec-1", "realtime");
    await settle();
    emit({ requestId: stopped.requestId, kind: "token", text: "x" });
    runs.stop(stopped);
    emit({ requestId: stopped.requestId, kind: "done", text: "late" });
    expect(shell.calls.filter((c) => c.cmd === "summary_cancel").map((c) => c.args.requestId)).toEqual([stopped.requestId]);

    const failed = runs.start(REQ, "rec-1", "realtime");
    await settle();
    emit({ requestId: failed.requestId, kind: "error", text: "boom", code: "local_x" });

    shell.answers.set("summary_generate", () => Promise.reject(new Error("refused")));
    const retry: GenerateRequest = { ...REQ, method: "remote", remoteModelId: "m2" };
    const refused = runs.start(retry, "rec-1", "offline", REQ);
    await settle();
    expect(shell.last()).toMatchObject({ cmd: "summary_generate", args: { config: { protocol: "gateway", model: "m2" } } });
    expect(refused.state).toMatchObject({ streaming: false, requestId: null });
    expect(runs.runFor(REQ)).toBe(refused);
    expect(runs.runFor(retry)).toBeNull();

    await settle();
    expect(saves()).toEqual([]);
    expect(failures).toEqual(["boom", "refused"]);
    expect(failed.state.error).toEqual({ text: "boom", code: "local_x" });
  });

  it("hands a fast stream's text out in groups, and ends a stream past the cap with its error", async () => {
    const { shell, runs, settle, emit, saves, failures } = await setup();
    const run = runs.start(REQ, "rec-1", "realtime");
    await settle();
    const changes: boolean[] = [];
    const drawn = new Promise<void>((resolve) =>
      runs.onChange(({ finished }) => {
        changes.push(finished);
        resolve();
      }),
    );
    for (let i = 0; i < 1000; i++) emit({ requestId: run.requestId, kind: "token", text: "more " });
    await drawn;
    expect(changes).toEqual([false]);
    expect(run.state.result).toBe("more ".repeat(1000));

    const piece = "x".repeat(1024 * 1024);
    for (let i = 0; i < 5; i++) emit({ requestId: run.requestId, kind: "token", text: piece });
    expect(run.state).toMatchObject({ streaming: false, requestId: null, error: { text: en.sumAnswerTooLong, code: null } });
    expect(run.state.result.length + run.state.reasoning.length).toBeLessThanOrEqual(SUMMARY_ANSWER_CAP);
    expect(changes).toEqual([false, true]);
    expect(failures).toEqual([en.sumAnswerTooLong]);
    expect(shell.calls.filter((c) => c.cmd === "summary_cancel").map((c) => c.args.requestId)).toEqual([run.requestId]);
    await settle();
    expect(saves()).toEqual([]);
  });
});

describe("import failure reasons", () => {
  it.each([
    ["File is empty", en.histImportReasonEmpty],
    ["Failed to probe audio format: Invalid argument", en.histImportReasonNotAudio],
    ["No audio track found in file", en.histImportReasonNotAudio],
    ["No audio samples decoded from file", en.histImportReasonNotAudio],
    ["Unsupported format: .txt. Supported: mp4, m4a, wav, mp3, flac, ogg, aac, mkv, webm, wma, opus, oga", "the format .txt is not supported"],
    ["Unsupported format: .. Supported: mp4, m4a, wav, mp3, flac, ogg, aac, mkv, webm, wma, opus, oga", en.histImportReasonNoExt],
    ["File too large: 30.00GB. Maximum supported size is 20GB", "File too large: 30.00GB. Maximum supported size is 20GB"],
  ])("%s", (native, reason) => {
    expect(importFailureReason(en, native)).toBe(reason);
  });

  it("names the reason in the interface language, and falls back to the plain text without one", () => {
    expect(importSelectFailureText(zh, new Error("File is empty"))).toBe("无法导入此文件：文件为空");
    expect(importSelectFailureText(en, "")).toBe(en.histImportSelectFailed);
  });
});

describe("title length", () => {
  it("keeps 80 characters, counted as the user sees them, and says when it cut", () => {
    const cases: [string, string, boolean][] = [
      ["a".repeat(80), "a".repeat(80), false],
      ["a".repeat(81), "a".repeat(80), true],
      ["会".repeat(100), "会".repeat(80), true],
      ["😀".repeat(80), "😀".repeat(80), false],
      ["", "", false],
    ];
    for (const [input, text, cut] of cases) expect(limitTitle(input), input).toEqual({ text, cut });
  });
});
