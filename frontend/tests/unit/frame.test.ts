import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildFrontendSnapshot, recordDiagEvent } from "@/lib/frame/diag";
import { ConsoleForwarder, MAX_MESSAGE } from "@/lib/frame/console-forward";
import {
  formatFreeSpace,
  modelLoadingToast,
  parseWarningPayload,
  recognitionWarning,
  SilenceWatchdog,
  storageWarningToast,
  termsUrl,
  SITE_URL,
} from "@/lib/frame/notices";
import { zh } from "@/lib/i18n/texts/zh";
import { en, type Texts } from "@/lib/i18n/texts/en";
import { ja } from "@/lib/i18n/texts/ja";
import { ko } from "@/lib/i18n/texts/ko";
import { zhHant } from "@/lib/i18n/texts/zh-Hant";
import { PULSE_STEP_MS, startPulseSteps } from "@/lib/frame/pulse-steps";
import { StepClock, type StepTimers } from "@/lib/frame/step-clock";
import { initialRecordingState, recordingStore } from "@/lib/recording/store";

describe("console forwarding", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("cuts long messages and keeps the last 100 of a burst, in order", async () => {
    const sent: string[] = [];
    const f = new ConsoleForwarder(async (e) => void sent.push(e.message), true);
    f.push("log", ["x".repeat(MAX_MESSAGE + 1)]);
    f.push("log", ["y".repeat(MAX_MESSAGE)]);
    await vi.advanceTimersByTimeAsync(250);
    expect(sent).toEqual(["x".repeat(4000) + "...", "y".repeat(4000)]);
    sent.length = 0;
    for (let i = 0; i < 150; i++) f.push("info", [`m${i}`]);
    await vi.advanceTimersByTimeAsync(250);
    expect(sent).toHaveLength(100);
    expect(sent[0]).toBe("m50");
    expect(sent[99]).toBe("m149");
  });

  it("stops for good at the first failed delivery", async () => {
    let calls = 0;
    const f = new ConsoleForwarder(async () => {
      calls++;
      throw new Error("no log");
    }, true);
    f.push("error", ["a"]);
    f.push("error", ["b"]);
    await vi.advanceTimersByTimeAsync(250);
    f.push("error", ["c"]);
    await vi.advanceTimersByTimeAsync(250);
    expect(calls).toBe(1);
    expect(f.stopped).toBe(true);
  });

  it("forwards nothing outside the shell", () => {
    const f = new ConsoleForwarder(async () => {}, false);
    f.push("log", ["a"]);
    expect(f.queue).toHaveLength(0);
  });
});

describe("model loading toasts", () => {
  it("shows the long text on the first done of a model only", () => {
    const seen = new Set<string>();
    const first = modelLoadingToast({ model: "qwen3-4b-instruct-2507-q4_k_m", phase: "done", elapsed_ms: 12345 }, en, seen);
    expect(first).toMatchObject({ kind: "success", duration: 8000, id: "model-loading:qwen3-4b-instruct-2507-q4_k_m" });
    expect(first.text).toBe(
      "First load of Qwen3-4B-2507 (Local) took 12.3s. When you no longer need the models, click Clear in the top bar to free memory.",
    );
    const again = modelLoadingToast({ model: "qwen3-4b-instruct-2507-q4_k_m", phase: "done", elapsed_ms: 3000 }, en, seen);
    expect(again).toMatchObject({ duration: 3000, text: "Model Qwen3-4B-2507 (Local) loaded (3.0s)" });
  });

  it.each([
    [{ phase: "unloaded", message: "idle" }, "R-ARO (Local) was idle and has been unloaded automatically to free memory"],
    [{ phase: "unloaded" }, "Model R-ARO (Local) unloaded, memory freed"],
    [{ phase: "error" }, "Model R-ARO (Local) failed to load: "],
  ])("%j", (p, text) => {
    expect(modelLoadingToast({ model: "r-aro-480ms", ...p }, en, new Set()).text).toBe(text);
  });
});

describe("warnings", () => {
  it("parses payloads and picks the duration", () => {
    expect(parseWarningPayload('{"code":"x","message":"m"}')).toEqual({ code: "x", message: "m" });
    expect(parseWarningPayload('{"code":"x"}')).toEqual({ message: '{"code":"x"}' });
    expect(recognitionWarning('{"code":"reconnecting_long","message":"m"}', en)).toEqual({
      text: "Remote recognition has been offline for a while — still reconnecting (recording continues)…",
      duration: 8000,
    });
    expect(recognitionWarning("plain", en)).toEqual({ text: "plain", duration: 5000 });
  });

  it("links the terms page by site language", () => {
    expect(termsUrl("zh")).toBe(`${SITE_URL}/terms.html`);
    expect(termsUrl("zh-Hant")).toBe(`${SITE_URL}/en/terms.html`);
  });
});

describe("silence watchdog", () => {
  it("warns once per run after a silent window of 8 s", () => {
    const warnings: number[] = [];
    const dog = new SilenceWatchdog(0, (peak) => warnings.push(peak));
    const silent = [{ device_type: "input", rms_level: 0.0005 }, { device_type: "output", rms_level: 0 }];
    for (let t = 0; t <= 30_000; t += 50) dog.feed(silent, t);
    expect(warnings).toEqual([0.0005]);
    const loud = new SilenceWatchdog(0, (peak) => warnings.push(peak));
    loud.feed([{ device_type: "output", rms_level: 0.2 }], 100);
    loud.feed([], 8000);
    expect(warnings).toHaveLength(1);
  });
});

describe("diagnostic buffer", () => {
  it("keeps 60 entries, cuts details and lists newest first", () => {
    for (let i = 0; i < 61; i++) recordDiagEvent("k", i === 60 ? "d".repeat(200) : "");
    const snap = buildFrontendSnapshot().split("\n");
    const events = snap.slice(snap.indexOf("最近事件（新→旧，最多 60 条，相对秒数）:") + 1);
    expect(events).toHaveLength(60);
    expect(events[0]).toMatch(/^ {2}-\d+\.\ds k · d{160}$/);
    expect(events[1]).toMatch(/^ {2}-\d+\.\ds k$/);
    expect(snap[2]).toBe("录音状态: isRecording=false isPaused=false isProcessing=false asrStopReason=null");
  });
});

describe("stepped recording pulses", () => {
  class FakeAnimation {
    currentTime: number | null = null;
    playing = true;
    constructor(public animationName: string, public startTime: number | null) {}
    pause() { this.playing = false; }
    play() { this.playing = true; }
  }

  it("pauses each pulse once, keeps its phase on the timeline, lets go of removed ones and lets them run again after the recording", () => {
    vi.useFakeTimers();
    try {
      recordingStore.setState(initialRecordingState());
      let now = 1000;
      const dot = new FakeAnimation("sh-pulse", 400);
      const utility = new FakeAnimation("pulse", 900);
      const spinner = new FakeAnimation("spin", 0);
      let shown = [dot, utility, spinner];
      let hidden = false;
      const stop = startPulseSteps({ now: () => now, animations: () => shown as unknown as Animation[], hidden: () => hidden });

      vi.advanceTimersByTime(PULSE_STEP_MS * 3);
      expect(dot.playing, "nothing is stepped outside a recording").toBe(true);

      recordingStore.setState({ isRecording: true });
      vi.advanceTimersByTime(PULSE_STEP_MS);
      expect([dot.playing, dot.currentTime, utility.playing, utility.currentTime]).toEqual([false, 600, false, 100]);
      expect([spinner.playing, spinner.currentTime], "other animations run as they are").toEqual([true, null]);

      hidden = true;
      now = 1025;
      vi.advanceTimersByTime(PULSE_STEP_MS);
      expect(dot.currentTime, "a hidden page is not stepped").toBe(600);
      hidden = false;
      now = 1050;
      shown = [dot];
      vi.advanceTimersByTime(PULSE_STEP_MS);
      expect(dot.currentTime, "shown again, the pulse is where it would be").toBe(650);
      expect(utility.currentTime, "a removed pulse is no longer moved").toBe(100);

      recordingStore.setState({ isRecording: false });
      expect(dot.playing, "runs on its own once the recording ends").toBe(true);
      expect(utility.playing, "a removed pulse was let go of").toBe(false);
      now = 2000;
      vi.advanceTimersByTime(PULSE_STEP_MS * 3);
      expect(dot.currentTime).toBe(650);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("page step clock", () => {
  const fakeTimers: StepTimers = {
    now: () => Date.now(),
    setInterval: (run, ms) => setInterval(run, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  it("runs every follower in one step, and each change half-way between two steps, never on a step", () => {
    const clock = new StepClock(fakeTimers, 100);
    const log: string[] = [];
    const at = (what: string) => () => log.push(`${what}@${Date.now()}`);
    const stopA = clock.every(at("a"));
    vi.advanceTimersByTime(30);
    const stopB = clock.every(at("b"));
    clock.between(at("change"));  // asked at 30: the half-beat at 50
    vi.advanceTimersByTime(100);  // to 130
    clock.between(at("late"));  // asked past the step at 100: the half-beat at 150
    const cancel = clock.between(at("cancelled"));
    cancel();
    vi.advanceTimersByTime(100);
    expect(log).toEqual(["change@50", "a@100", "b@100", "late@150", "a@200", "b@200"]);

    stopA();
    stopB();
    expect(vi.getTimerCount(), "no follower, no timer").toBe(0);
    clock.between(at("alone"));
    vi.advanceTimersByTime(100);
    expect(log.at(-1), "without steps a change waits half a step").toBe("alone@280");
  });
});

describe("recording storage notices", () => {
  it("words each phase and its cause in the interface language", () => {
    const failing = { phase: "failing", folder: "/r/Rec_1", free_bytes: 307200, held_seconds: 31.4, fallback_file: null,
                      cause: "no_space", held_bytes: 6029312 };
    expect(storageWarningToast(failing, en)).toEqual({
      kind: "error", id: "recording-storage", duration: Infinity,
      text: "The recording's audio cannot be written to /r/Rec_1: the disk is full, 300 KB left. The last 0:31 (5.8 MB) are kept in memory and written as soon as there is room.",
    });
    expect(storageWarningToast(failing, zh)?.text).toBe("录音的音频无法写入 /r/Rec_1：磁盘已满，仅剩 300 KB。最近 0:31 的音频（5.8 MB）暂存在内存中，一有空间就会写入。");
    expect(storageWarningToast({ ...failing, fallback_file: "/s/Rec_1" }, en)?.text).toMatch(
      / Audio beyond that was saved to \/s\/Rec_1\.$/,
    );
    expect(storageWarningToast({ phase: "resumed" }, en)).toMatchObject({ kind: "success", text: en.recStorageResumed });
    expect(storageWarningToast({ ...failing, phase: "stop", fallback_file: "/d/Rec_1/audio.mp4" }, en)?.text).toBe(
      "The recording folder cannot take the audio (the disk is full, 300 KB left): the audio of this recording was saved to /d/Rec_1/audio.mp4 instead.",
    );
    expect(storageWarningToast({ ...failing, phase: "stop", free_bytes: null, cause: "other" }, en)).toMatchObject({
      kind: "error", text: "The audio of this recording could not be saved in /r/Rec_1 (? left on its disk).",
    });
    expect(storageWarningToast({ phase: "later" }, en)).toBeNull();
    expect(storageWarningToast("garbage", en)).toBeNull();
  });

  it("names a refused write as permission, not as a full disk, in every language", () => {
    const readOnly = { phase: "failing", folder: "/r/Rec_2", free_bytes: 54_331_000_000, held_seconds: 12,
                       fallback_file: null, cause: "permission", held_bytes: 2304000 };
    const cases: [Texts, string][] = [
      [en, "permission denied"], [zh, "没有写入权限"], [zhHant, "沒有寫入權限"], [ja, "書き込み権限がありません"],
      [ko, "쓰기 권한이 없습니다"],
    ];
    for (const [texts, words] of cases) {
      for (const phase of ["failing", "stop"]) {
        const text = storageWarningToast({ ...readOnly, phase }, texts)?.text ?? "";
        expect(text, `${phase}: ${text}`).toContain(words);
        expect(text, `${phase}: ${text}`).not.toContain("50.6 GB");
      }
    }
  });

  it("shows free space in KB, MB or GB", () => {
    const cases: [number | null, string][] = [[0, "0 KB"], [1023, "0 KB"], [1_572_864, "1.5 MB"], [5_368_709_120, "5.0 GB"], [null, "?"], [-1, "?"]];
    for (const [bytes, text] of cases) expect(formatFreeSpace(bytes)).toBe(text);
  });
});
