import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { tagText } from "@/components/speech/ModelCard";
import { en } from "@/lib/i18n/texts/en";
import { zh } from "@/lib/i18n/texts/zh";
import { holdPeaks, levelFill, litSegments } from "@/lib/recording/levels";
import { switchAsrModel, switchValue } from "@/lib/recording/model-switch";
import { initialRecordingState, recordingStore } from "@/lib/recording/store";
import { remoteChoiceStore } from "@/lib/remote-models";
import { energyBar, testLanguages, VoiceTestRun, type VoiceTestState } from "@/lib/speech-models/voice-test";
import { FakeShell, installFakeShell } from "./fake_shell";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  recordingStore.setState(initialRecordingState());
  remoteChoiceStore.setState({ values: { asr: "", asr_offline: "", translate: "", summary: "", tts: "" }, loaded: true, loading: false });
});

describe("levels and spectrum", () => {
  it("fills bars by the square root of the level and holds peaks", () => {
    expect(levelFill(0.1)).toBeCloseTo(47.4, 1);
    expect(levelFill(0.445)).toBe(100);
    expect(litSegments(0.01, 6)).toBe(0);
    expect(litSegments(0.03, 6)).toBeGreaterThanOrEqual(1);
    const once = holdPeaks([0.5], [0]);
    expect(once[0]).toBeCloseTo(0.43);
    expect(holdPeaks(once, [0])[0]).toBeCloseTo(0.37, 2);
  });
});

describe("model cards", () => {
  it.each([
    ["中文|English|한국어|日本語", "en", en, "English"],
    ["【推荐】", "zh", zh, "推荐"],
    ["[Recommended]", "en", en, "Recommended"],
    ["abcdefghijklmnopqrst", "en", en, "abcdefghijklmn…"],
  ])("shows tag %s as %s", (tag, lang, texts, shown) => {
    expect(tagText(tag, lang, texts).text).toBe(shown);
  });
});

describe("live model switch", () => {
  it("restores the previous configuration when the switch fails", async () => {
    recordingStore.setState({ selectedModel: "r-aro-480ms" });
    shell.answers.set("switch_asr_model", () => Promise.reject("engine busy"));
    expect(await switchAsrModel("remote:fast")).toBe("engine busy");
    const saves = shell.calls.filter((c) => c.cmd === "api_save_transcript_config").map((c) => [c.args.provider, c.args.model, c.args.remoteAsrModel]);
    expect(saves).toEqual([["remote-qwen3-asr", "qwen3-asr-remote", "fast"], ["r-aro", "r-aro-480ms", null]]);
    expect(recordingStore.getState().selectedModel).toBe("r-aro-480ms");
    expect(switchValue("qwen3-asr-remote", "fast")).toBe("remote:fast");
  });

  it("selects the remote model after a good switch", async () => {
    recordingStore.setState({ selectedModel: "r-aro-480ms" });
    expect(await switchAsrModel("remote:fast")).toBeNull();
    expect(shell.last()).toEqual({ cmd: "switch_asr_model", args: { remoteAsrModel: "fast" } });
    expect(recordingStore.getState().selectedModel).toBe("qwen3-asr-remote");
  });
});

describe("voice model test", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("picks the test language", () => {
    expect(testLanguages(["en", "zh"], "", "zh-Hant").initial).toBe("zh");
    expect(testLanguages(["en", "zh"], "", "ko").initial).toBe("en");
    expect(testLanguages(["de", "fr"], "", "en").initial).toBe("fr");
    expect(testLanguages([], "en", "en")).toEqual({ list: [], initial: null });
  });

  it("draws energy bars by level", () => {
    // -6.02 dB lies just below the -6 dB step, so it takes the orange of that band.
    expect(energyBar(0.5, 10)).toMatchObject({ color: "#f97316" });
    expect(energyBar(0.5, 10).db).toBeCloseTo(-6.02, 2);
    expect(energyBar(0.9, 10).color).toBe("#ef4444");
    const quiet = energyBar(0.01, 10);
    expect(quiet.color).toBe("#10b981");
    expect(quiet.half).toBeCloseTo((8 / 42) * 10, 5);
  });

  it("plays for the sample's length and stops 4 s later", async () => {
    let state: VoiceTestState | null = null;
    shell.answers.set("start_audio_test", () => 12);
    const run = new VoiceTestRun((s) => (state = s));
    await run.start({ modelName: "r-aro-480ms", micDevice: null, systemDevice: null, remoteAsrModel: null, language: "en" });
    expect(shell.calls.find((c) => c.cmd === "start_audio_test")!.args).toEqual({
      modelName: "r-aro-480ms", micDeviceName: null, systemDeviceName: null, remoteAsrModel: null, language: "en",
    });
    await vi.advanceTimersByTimeAsync(12_100);
    expect(state!).toMatchObject({ progress: 100, isPlaying: false, finished: false });
    const stops = () => shell.calls.filter((c) => c.cmd === "stop_audio_test").length;
    const before = stops();
    await vi.advanceTimersByTimeAsync(4000);
    expect(stops()).toBe(before + 1);
    expect(state!.finished).toBe(true);
    run.end();
  });

  it("never leaves a native test running once the run was ended", async () => {
    // Ended at each await of the start: while the old test stops, while subscribing, and
    // while the start itself is in flight.
    const moments = ["stop_audio_test", "plugin:event|listen", "start_audio_test"];
    for (const moment of moments) {
      shell.calls.length = 0;
      let release!: () => void;
      const held = new Promise<void>((r) => (release = r));
      let holds = 1;
      shell.answers.set(moment, () => (holds-- > 0 ? held.then(() => (moment === "plugin:event|listen" ? 1 : 5)) : 1));
      if (moment !== "start_audio_test") shell.answers.set("start_audio_test", () => 5);
      const run = new VoiceTestRun(() => {});
      const starting = run.start({ modelName: "sense-voice", micDevice: null, systemDevice: null, remoteAsrModel: null, language: null });
      await vi.advanceTimersByTimeAsync(0);
      run.end();
      release();
      await starting;
      await vi.advanceTimersByTimeAsync(0);
      const order = shell.calls.map((c) => c.cmd).filter((c) => c === "start_audio_test" || c === "stop_audio_test");
      expect(order.lastIndexOf("stop_audio_test"), moment).toBeGreaterThan(order.lastIndexOf("start_audio_test"));
      if (moment !== "start_audio_test") expect(order, moment).not.toContain("start_audio_test");
      shell.answers.delete(moment);
      shell.answers.delete("start_audio_test");
    }
  });

  it("keeps the progress of an announced playback when the start answers later", async () => {
    let state: VoiceTestState | null = null;
    let answer!: (v: number) => void;
    shell.answers.set("start_audio_test", () => new Promise<number>((r) => (answer = r)));
    const run = new VoiceTestRun((s) => (state = s));
    const starting = run.start({ modelName: "sense-voice", micDevice: null, systemDevice: null, remoteAsrModel: null, language: null });
    await vi.advanceTimersByTimeAsync(0);
    const listen = shell.calls.find((c) => c.cmd === "plugin:event|listen" && c.args.event === "audio-test-playback-started")!;
    shell.emit(listen.args.handler as number, { event: "audio-test-playback-started", id: 1, payload: { duration: 10 } });
    await vi.advanceTimersByTimeAsync(5000);
    answer(30);
    await starting;
    expect(state!.duration).toBe(10);
    expect(state!.progress).toBeCloseTo(50, 0);
    expect(state!.isLoading).toBe(false);
    run.end();
  });
});
