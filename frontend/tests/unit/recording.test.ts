import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Recorder, STOP_FALLBACK_MS } from "@/lib/recording/recorder";
import { stopReasonOf } from "@/lib/recording/services";
import { chooseSelectedModel } from "@/lib/recording/select";
import { initialRecordingState, lineFromPayload, recordingActions as a, recordingStore } from "@/lib/recording/store";
import { buildSegments, clockTime, defaultMeetingName, formatElapsed, groupLines, joinTranscriptTexts, minutesSeconds } from "@/lib/recording/transcript";
import { remoteChoiceStore } from "@/lib/remote-models";
import { FakeShell, installFakeShell } from "./fake_shell";

const line = (sequence_id: number, text: string, extra: Record<string, unknown> = {}) =>
  lineFromPayload({ sequence_id, text, is_partial: false, audio_start_time: 1, audio_end_time: 2, duration: 1, ...extra });

beforeEach(() => recordingStore.setState(initialRecordingState()));

describe("live transcript", () => {
  it("replaces a line by sequence id, keeps its id and sorts lower ones in", () => {
    a.addTranscript(line(5, "first"));
    const id = recordingStore.getState().transcripts[0].id;
    a.addTranscript(line(5, "second"));
    a.addTranscript(line(3, "earlier"));
    const lines = recordingStore.getState().transcripts;
    expect(lines.map((l) => [l.sequence_id, l.text])).toEqual([[3, "earlier"], [5, "second"]]);
    expect(lines[1].id).toBe(id);
  });

  it("records paragraph start and end times and drops a partial translation with the final", () => {
    a.addTranscript(line(1, "a", { paragraph_id: 7 }), 1000);
    a.addTranscript(line(2, "b", { paragraph_id: 7 }), 5000);
    expect(recordingStore.getState().paragraphStarts).toEqual({ "7": 1000 });
    expect(recordingStore.getState().paragraphEnds).toEqual({ "7": 5000 });
    a.addPartialTranslation(1, "p");
    a.addTranslation(1, "f");
    expect(recordingStore.getState().partialTranslations).toEqual({});
    expect(recordingStore.getState().translations).toEqual({ 1: "f" });
  });

  it("joins texts as CJK, words and punctuation need", () => {
    expect(joinTranscriptTexts(["你好", "世界"])).toBe("你好世界");
    expect(joinTranscriptTexts(["Hello", "world"])).toBe("Hello world");
    expect(joinTranscriptTexts(["Hello", "!"])).toBe("Hello!");
    expect(joinTranscriptTexts(["   ", "A"])).toBe("A");
  });

  it("groups paragraph runs: A, A, none, A gives three groups", () => {
    const groups = groupLines([line(1, "x", { paragraph_id: "A" }), line(2, "y", { paragraph_id: "A" }), line(3, "z"), line(4, "w", { paragraph_id: "A" })]);
    expect(groups.map((g) => g.lines.length)).toEqual([2, 1, 1]);
  });

  it("saves each paragraph and single line at its place in the audio, however late its text arrived", () => {
    // Arrival times are far from the audio (a pause, a page left and come back to): they play no part.
    a.addTranscript(line(1, "Hello", { paragraph_id: "P", audio_start_time: 10.7, audio_end_time: 12.1 }), 500_000);
    a.addTranscript(line(2, "world", { paragraph_id: "P", audio_start_time: 12.1, audio_end_time: 15.8 }), 900_000);
    a.addTranscript(line(3, "solo", { audio_start_time: 65.7, audio_end_time: 66.2, duration: 0.5 }));
    a.addTranscript(line(4, "maybe", { is_partial: true }));
    a.addTranslation(3, "单独");
    const segs = buildSegments(recordingStore.getState());
    expect(segs).toHaveLength(2);
    expect(segs[0]).toMatchObject({ text: "Hello world", start_ms: 10700, end_ms: 15800, duration: 5100 });
    expect(segs[0].translation).toBeUndefined();
    expect(segs[1]).toMatchObject({ text: "solo", start_ms: 65700, end_ms: 66200, duration: 500, translation: "单独" });
  });

  it("clears the view during a recording, never what the recording saves", () => {
    a.addTranscript(line(1, "One.", { audio_start_time: 1, audio_end_time: 2 }));
    a.addTranscript(line(2, "Two", { is_partial: true, audio_start_time: 3, audio_end_time: 3.5 }));
    a.addTranslation(1, "一。");
    a.clearView();
    expect(recordingStore.getState().transcripts).toEqual([]);
    // The line that was open on screen closes after the Clear; a later line follows.
    a.addTranscript(line(2, "Two.", { audio_start_time: 3, audio_end_time: 4 }));
    a.addTranscript(line(3, "Three.", { audio_start_time: 5, audio_end_time: 6 }));
    expect(recordingStore.getState().transcripts.map((l) => l.text)).toEqual(["Two.", "Three."]);
    const segs = buildSegments(recordingStore.getState());
    expect(segs.map((s) => [s.text, s.start_ms, s.end_ms, s.translation])).toEqual([
      ["One.", 1000, 2000, "一。"],
      ["Two.", 3000, 4000, undefined],
      ["Three.", 5000, 6000, undefined],
    ]);
    a.clearTranscripts();  // a new recording starts from nothing
    expect(buildSegments(recordingStore.getState())).toEqual([]);
  });

  it("formats names and times", () => {
    expect(defaultMeetingName("Rec", new Date(2026, 2, 3, 9, 5))).toBe("Rec_2026-03-03_09-05");
    expect(formatElapsed(3725)).toBe("01:02:05");
    expect(formatElapsed(360000)).toBe("100:00:00");
    expect(minutesSeconds(65.7)).toBe("01:05");
    expect(minutesSeconds(6000)).toBe("100:00");
  });

  it("writes a paragraph's time of day as toLocaleTimeString does, from one formatter for every call", () => {
    const intl = Intl as { DateTimeFormat: typeof Intl.DateTimeFormat };
    const Real = intl.DateTimeFormat;
    let made = 0;
    intl.DateTimeFormat = class extends Real {
      constructor(...args: ConstructorParameters<typeof Intl.DateTimeFormat>) {
        super(...args);
        made += 1;
      }
    } as typeof Intl.DateTimeFormat;
    try {
      const times = [new Date(2026, 2, 3, 0, 0, 0), new Date(2026, 2, 3, 9, 5, 7), new Date(2026, 2, 3, 12, 0, 59), new Date(2026, 11, 31, 23, 59, 59)];
      for (const at of times) expect(clockTime(at.getTime())).toBe(at.toLocaleTimeString());
      made = 0;
      for (let i = 0; i < 100; i++) clockTime(times[1].getTime() + i * 1000);
      expect(made).toBe(0);
    } finally {
      intl.DateTimeFormat = Real;
    }
    expect(clockTime(Number.NaN)).toBe(new Date(Number.NaN).toLocaleTimeString());
  });

  it("maps recognition stop reasons", () => {
    expect(stopReasonOf({ running: false, reason: "quota" })).toBe("ended");
    expect(stopReasonOf({ running: false, reason: "credits" })).toBe("credits");
    expect(stopReasonOf({ running: true })).toBeNull();
  });

  it("chooses the selected model at page start", () => {
    const models = [{ name: "sense-voice", status: "Missing" }, { name: "r-aro-480ms", status: "Available" }];
    expect(chooseSelectedModel(models, { provider: "sherpaonnx", model: "sense-voice" }, false)).toBe("sense-voice");
    expect(chooseSelectedModel(models, { provider: "sherpaonnx", model: "gone" }, true)).toBe("qwen3-asr-remote");
    expect(chooseSelectedModel(models, null, false)).toBe("r-aro-480ms");
    expect(chooseSelectedModel([], null, false)).toBe("");
  });
});

describe("recorder", () => {
  let shell: FakeShell;
  let navigated: string[];
  let toasts: [string, string][];
  const make = () =>
    new Recorder({
      navigate: (r) => navigated.push(r),
      toast: {
        success: (t) => toasts.push(["success", t]),
        error: (t) => toasts.push(["error", t]),
        warning: (t) => toasts.push(["warning", t]),
        info: (t) => toasts.push(["info", t]),
      },
    });

  beforeEach(() => {
    shell = installFakeShell();
    navigated = [];
    toasts = [];
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  const sequence = () => shell.calls.map((c) => c.cmd);

  it.each([
    ["", "r-aro-480ms", "r-aro", null],
    ["remote", "qwen3-asr-remote", "remote-qwen3-asr", "asr-x"],
  ])("starts %j in order", async (modelName, model, provider, remoteAsrModel) => {
    remoteChoiceStore.setState({ values: { asr: "asr-x", asr_offline: "", translate: "", summary: "", tts: "" } });
    await make().start({ modelName, language: "en" });
    expect(sequence()).toEqual(["set_language_preference", "sherpa_onnx_load_model", "api_save_transcript_config", "start_recording"]);
    expect(shell.calls[1].args).toEqual({ modelName: model });
    expect(shell.calls[2].args).toMatchObject({ provider, model, apiKey: null, remoteAsrModel });
    expect(recordingStore.getState().isProcessing).toBe(true);
  });

  it("ignores a second start while the first is under way and reports a failed start", async () => {
    let release!: () => void;
    shell.answers.set("sherpa_onnx_load_model", () => new Promise<void>((r) => (release = r)));
    shell.answers.set("start_recording", () => Promise.reject("device busy"));
    const r = make();
    const first = r.start({});
    await r.start({});
    release();
    await first;
    expect(sequence().filter((c) => c === "sherpa_onnx_load_model")).toHaveLength(1);
    expect(toasts).toEqual([["error", "Failed to start recording"]]);
    expect(recordingStore.getState().isProcessing).toBe(false);
  });

  it("fires the stop fallback once after 15 s", async () => {
    const r = make();
    await r.stop();
    expect(shell.last()).toEqual({ cmd: "stop_recording", args: { args: { save_path: "" } } });
    await vi.advanceTimersByTimeAsync(STOP_FALLBACK_MS + 5000);
    expect(toasts.filter(([k]) => k === "warning")).toHaveLength(1);
    expect(recordingStore.getState().isProcessing).toBe(false);
  });

  it("saves nothing for partial lines only and still moves to the history", async () => {
    const r = make();
    const attaching = r.attach();
    await attaching;
    a.addTranscript(line(1, "half", { is_partial: true }));
    a.addTranscript(line(2, "   "));
    const stopped = shell.calls.find((c) => c.cmd === "plugin:event|listen" && c.args.event === "recording-stopped")!;
    shell.emit(stopped.args.handler as number, { event: "recording-stopped", id: 1, payload: { folder_path: "/f" } });
    await vi.advanceTimersByTimeAsync(399);
    expect(navigated).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(navigated).toEqual(["/history"]);
    expect(sequence()).not.toContain("api_save_transcript");
    r.detach();
  });

  it("tells once that a recording without a microphone captures the computer's audio only", async () => {
    const r = make();
    await r.attach();
    const only = shell.calls.find((c) => c.cmd === "plugin:event|listen" && c.args.event === "recording-system-audio-only")!;
    shell.emit(only.args.handler as number, { event: "recording-system-audio-only", id: 1, payload: { system_audio: "Speakers" } });
    expect(toasts).toEqual([["warning", "No microphone found: only the computer's audio is being recorded"]]);
    r.detach();
  });

  it("saves every final line, those cleared from view included, with the folder and remembers the id", async () => {
    shell.answers.set("api_save_transcript", () => ({ recording_id: "rec-1" }));
    const r = make();
    await r.attach();
    a.addTranscript(line(1, "done"));
    a.clearView();
    a.addTranscript(line(2, "after", { audio_start_time: 3, audio_end_time: 4 }));
    const stopped = shell.calls.find((c) => c.cmd === "plugin:event|listen" && c.args.event === "recording-stopped")!;
    shell.emit(stopped.args.handler as number, { event: "recording-stopped", id: 1, payload: { folder_path: "/f", meeting_name: "M" } });
    await vi.advanceTimersByTimeAsync(400);
    const save = shell.calls.find((c) => c.cmd === "api_save_transcript")!;
    expect(save.args).toMatchObject({ recordingTitle: "M", folderPath: "/f" });
    const saved = save.args.segments as { text: string; start_ms: number; end_ms: number }[];
    expect(saved.map((s) => [s.text, s.start_ms, s.end_ms])).toEqual([["done", 1000, 2000], ["after", 3000, 4000]]);
    expect(recordingStore.getState().latestRecordingId).toBe("rec-1");
    expect(toasts).toContainEqual(["success", "Saved to history"]);
    r.detach();
  });
});
