// Local model texts, account rows and the welcome dialog's opening rule.
import { beforeEach, describe, expect, it } from "vitest";
import { buildDayRows, buildTaskRows, diagRangeArgs, formatCredits, pageSlice, pagingAfter, parseServiceTime, type Paging } from "@/lib/account";
import { en } from "@/lib/i18n/texts/en";
import { zh } from "@/lib/i18n/texts/zh";
import { formatDownloadStage, formatModelSize, localModelDescription, localModelName, localModelTask, progressWidth } from "@/lib/local-models/format";
import { applyProgress, failureLine, failureOf, isBusy } from "@/lib/local-models/useLocalModels";
import { collapseLineBreaks, decideWelcomeOpening, loadRemoteState, recordConsent, recordFinished } from "@/lib/welcome";
import { FakeShell, installFakeShell } from "./fake_shell";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});

describe("local model texts", () => {
  it.each([
    [1_073_741_824, "1.0 GB"],
    [1_073_741_823, "1024 MB"],
    [0, ""],
    [-5, ""],
    [undefined, ""],
    [2_104_932_768, "2.0 GB"],
    [1_133_080_448, "1.1 GB"],
    [896_000_000, "854 MB"],
    [584_100_000, "557 MB"],
    [120_000_000, "114 MB"],
  ])("formatModelSize(%s) = %j", (bytes, text) => {
    expect(formatModelSize(bytes)).toBe(text);
  });

  it("names the stage with the source's host and port", () => {
    const p = { modelId: "sense-voice", stage: "downloading", percent: 57.9 };
    expect(formatDownloadStage({ ...p, sourceUrl: "https://mirror.example:8443/m/a.tar.bz2" }, en)).toBe("Downloading 57% · mirror.example:8443");
    expect(formatDownloadStage({ ...p, sourceUrl: "models/a.tar.bz2" }, en)).toBe("Downloading 57%");
    expect(formatDownloadStage({ ...p, stage: "extracting" }, en)).toBe("Extracting…");
    expect(formatDownloadStage({ ...p, stage: "verifying" }, en)).toBe("Verifying…");
    expect(formatDownloadStage({ ...p, stage: "done" }, en)).toBe("");
  });

  it("groups, names and describes known and unknown ids", () => {
    expect(["sense-voice", "r-aro-480ms", "opus-mt-en-zh", "hy-mt2-1.8b-q4_k_m", "gemma-3-4b-it-q4_k_m", "whatever"].map(localModelTask))
      .toEqual(["asr", "asr", "translate", "translate", "summary", "summary"]);
    expect(localModelName("r-aro-480ms", en)).toBe("R-ARO Streaming (ZH/EN, 480 ms) (Local)");
    expect(localModelName("new-model", en, "新模型")).toBe("新模型 (Local)");
    expect(localModelName("new-model", zh)).toBe("new-model（本地）");
    expect(localModelDescription("opus-mt-zh-en", en)).toBe(localModelDescription("opus-mt-en-zh", en));
    expect(localModelDescription("new-model", en)).toBeNull();
  });

  it("keeps running jobs in the progress map and drops ended ones", () => {
    let map = applyProgress({}, { modelId: "a", stage: "downloading", percent: 10 });
    map = applyProgress(map, { modelId: "b", stage: "extracting" });
    expect(isBusy({ id: "a" }, map, [])).toBe(true);
    map = applyProgress(map, { modelId: "a", stage: "error", message: "x" });
    expect(Object.keys(map)).toEqual(["b"]);
    expect(isBusy({ id: "a" }, map, [])).toBe(false);
    expect(isBusy({ id: "a", downloading: true }, map, [])).toBe(true);
    expect(isBusy({ id: "c" }, map, ["c"])).toBe(true);
    expect([123, -4, 57.5, undefined].map((percent) => progressWidth(percent === undefined ? undefined : { modelId: "a", stage: "downloading", percent })))
      .toEqual([100, 0, 57.5, 0]);
  });

  it("names a failed import as an import's, in its own words, and a download's as a download's", () => {
    const cases = [
      [{ modelId: "a", stage: "error", message: "所有下载源均失败：timeout" }, "download", "Download failed: Every download source failed: timeout"],
      [{ modelId: "a", stage: "error", import: "file" as const, message: "导入的文件大小与该模型不符：应为 2104932768 字节，实际为 10 字节" }, "importFile",
        "Model import failed: The imported file's size does not match this model: it should be 2104932768 bytes, but it is 10 bytes"],
      [{ modelId: "a", stage: "error", import: "folder" as const }, "importFolder", "Model import failed: no reason was given"],
    ] as const;
    for (const [event, job, line] of cases) {
      const failure = failureOf(event);
      expect(failure.job).toBe(job);
      expect(failureLine(failure, en)).toBe(line);
    }
  });
});

describe("account rows", () => {
  it.each([[1.5, "1.50"], [2, "2.00"], [0.125, "0.125"], [0.1, "0.10"], [3.14159, "3.142"], [-0.5, "0.50"]])("formatCredits(%s) = %s", (v, text) => {
    expect(formatCredits(v)).toBe(text);
  });

  it("reads service times as UTC unless they carry an offset", () => {
    expect(parseServiceTime("2026-05-01 08:00:00")).toBe(Date.UTC(2026, 4, 1, 8));
    expect(parseServiceTime("2026-05-01T08:00:00+08:00")).toBe(Date.UTC(2026, 4, 1, 0));
    expect(parseServiceTime("2026-05-01T08:00:00Z")).toBe(Date.UTC(2026, 4, 1, 8));
    expect(parseServiceTime("soon")).toBeNull();
  });

  it("lists charged steps and ledger items but not spending", () => {
    const rows = buildTaskRows(
      [{
        task_key: "k1", task: "一次录音", started_at: "2026-05-01 08:00:00", ended_at: "2026-05-01 09:00:00",
        breakdown: [
          { kind: "asr", units: 0, credits: 0 },
          { kind: "translate", units: 0, credits: 0.5, unit: "chars" },
          { kind: "asr", units: 61.6, unit: "seconds", calls: 3, credits: 1.25, models: ["m1", "m2"] },
        ],
      }],
      [
        { id: 1, type: "consume", amount: -3, created_at: "2026-05-02 08:00:00" },
        { id: 2, type: "gift", amount: 20, created_at: "2026-05-03 08:00:00" },
      ],
      en,
    );
    expect(rows.map((r) => r.key)).toEqual(["ledger:2", "task:k1:translate", "task:k1:asr"]);
    const [gift, translate, asr] = rows;
    expect(gift.kind === "ledger" && gift.type).toBe("Gift");
    expect(`-${formatCredits(translate.amount)} credits`).toBe("-0.50 credits");
    expect(asr.kind === "task" && [asr.name, asr.step, asr.quantity]).toEqual(["Live Transcription", "Speech Recognition", "62 s · 3 calls"]);
    const days = buildDayRows(rows, en);
    expect(days.map((d) => [d.used, d.received])).toEqual([[0, 20], [1.75, 0]]);
    expect(days[1].tasks.map((g) => g.totals)).toEqual([["0 chars total"], ["62 s total"]]);
  });

  it("pages 23 rows into 3 and returns to page 1 on a refresh or a tab change", () => {
    const rows = Array.from({ length: 23 }, (_, i) => i);
    let p: Paging = { tab: "tasks", page: 1, refreshes: 0 };
    p = pagingAfter(p, { type: "page", page: 3 });
    expect(pageSlice(rows, p.tab, p.page)).toEqual({ items: [20, 21, 22], page: 3, pages: 3 });
    expect(pageSlice(rows, "date", 9).pages).toBe(5);
    expect(pagingAfter(p, { type: "refresh" })).toEqual({ tab: "tasks", page: 1, refreshes: 1 });
    expect(pagingAfter(p, { type: "tab", tab: "model" }).page).toBe(1);
    expect(pageSlice([], "model", 4)).toEqual({ items: [], page: 1, pages: 1 });
  });

  it.each([
    ["recording", null, { maxFiles: 5 }],
    ["recording", { startMs: 10, endMs: 20 }, { sinceMs: 10, untilMs: 20 }],
    ["day", null, { sinceHours: 24 }],
    ["2", null, { maxFiles: 2 }],
  ] as const)("diagnostic range %s → %j", (range, window, args) => {
    expect(diagRangeArgs(range, window)).toEqual(args);
  });
});

describe("welcome opening", () => {
  const answer = (settings: Record<string, string> | Error, stamp: number | null = 1700000000) => {
    shell.answers.set("api_get_settings", () => {
      if (settings instanceof Error) throw settings;
      return settings;
    });
    shell.answers.set("get_build_info", () => ({ version: "0.2.1", exeModifiedUnix: stamp }));
  };

  it.each([
    ["settings read fails", new Error("db"), 1700000000, { open: false, firstRun: false, pendingStamp: null }],
    ["disabled, same stamp", { "welcome.disabled": "true", "welcome.seen_build": "1700000000", "onboarding.completed": "true" }, 1700000000, { open: false, firstRun: false, pendingStamp: null }],
    ["disabled, new stamp", { "welcome.disabled": "true", "welcome.seen_build": "1600000000", "onboarding.completed": "true" }, 1700000000, { open: true, firstRun: false, pendingStamp: "1700000000" }],
    ["first start", {}, 1700000000, { open: true, firstRun: true, pendingStamp: "1700000000" }],
    ["disabled, stamp unknown", { "welcome.disabled": "true" }, null, { open: false, firstRun: true, pendingStamp: null }],
  ] as const)("%s", async (_name, settings, stamp, expected) => {
    answer(settings as Record<string, string> | Error, stamp);
    expect(await decideWelcomeOpening()).toMatchObject(expected);
  });

  it("switches the remote service on during the first run only", async () => {
    shell.answers.set("get_remote_enabled", () => false);
    shell.answers.set("get_remote_asr_config", () => ({ endpoint: "http://127.0.0.1:9/", customEndpoint: "", isDefault: false }));
    expect(await loadRemoteState(true)).toEqual({ enabled: true, serverUrl: "http://127.0.0.1:9/", isDefault: false });
    expect(shell.calls.filter((c) => c.cmd === "set_remote_enabled")).toEqual([{ cmd: "set_remote_enabled", args: { enabled: true } }]);
    shell.calls = [];
    expect((await loadRemoteState(false)).enabled).toBe(false);
    expect(shell.calls.some((c) => c.cmd === "set_remote_enabled")).toBe(false);
  });

  it("stores the consent once and the completion with the pending stamp", async () => {
    answer({});
    await recordConsent(new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 678)));
    answer({ "legal.consent_accepted_at": "2026-01-02T03:04:05.678Z" });
    await recordConsent();
    await recordFinished("1700000000");
    expect(shell.calls.filter((c) => c.cmd === "api_save_setting").map((c) => c.args)).toEqual([
      { key: "legal.consent_accepted_at", value: "2026-01-02T03:04:05.678Z" },
      { key: "onboarding.completed", value: "true" },
      { key: "welcome.disabled", value: "true" },
      { key: "welcome.seen_build", value: "1700000000" },
    ]);
    expect(collapseLineBreaks("a\n\n\nb\nc")).toBe("a\nb\nc");
  });
});
