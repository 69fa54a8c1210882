import { beforeEach, describe, expect, it } from "vitest";
import { en } from "@/lib/i18n/texts/en";
import { languageStore } from "@/lib/i18n";
import { translateActions, translateStore } from "@/lib/translation";
import { changeTranslationEngine, createFrameBatcher, engineLabel, FLOOD_DELTAS, FLOOD_MS, showSwap, sourceLabel, targetFor } from "@/lib/translation/page-rules";
import { addedText } from "@/lib/ui/streamed-text";
import { installFakeShell, type FakeShell } from "./fake_shell";

describe("the target kept for an engine", () => {
  it.each([
    // opening with opus and a native "ja"
    ["opus", "ja", "zh", "en"],
    ["opus", "ja", "ko", "en"],
    ["opus", "ja", "en", "zh"],
    // choosing an engine
    ["opus", "fr", "zh", "en"],
    ["hymt2", "fr", "zh", "fr"],
    ["custom-api", "zh-Hant", "en", "zh-Hant"],
    ["opus", "zh", "en", "zh"],
  ])("%s with target %s, interface %s → %s", (engine, target, ui, expected) => {
    expect(targetFor(engine, target, ui)).toBe(expected);
  });
});

describe("swap rule and labels", () => {
  it.each([
    ["你好世界", "en", true],
    ["你好世界", "zh", false],
    ["hello", "zh", true],
    ["hello", "en", false],
    ["hello", "ja", false],
    ["   ", "zh", false],
  ])("swap for %j with target %s: %s", (input, target, expected) => expect(showSwap(input, target)).toBe(expected));

  it("names the source and the engine", () => {
    expect([sourceLabel("  ", en), sourceLabel("一二三abcdefg", en), sourceLabel("一二三四abcdef", en)]).toEqual(["Auto-detect", "English", "Chinese"]);
    expect([engineLabel("opus", undefined, en), engineLabel("hymt2", undefined, en), engineLabel("remote", undefined, en),
      engineLabel("remote", "Qwen MT", en), engineLabel("custom-api", undefined, en)])
      .toEqual(["OPUS-MT (Local)", "Hy-MT2 (Local)", "Remote model", "Qwen MT", "Custom API"]);
  });
});

describe("changing the engine", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    languageStore.setState({ language: "en" });
    translateActions.setTargetLang("fr");
  });

  it("resets a target the engine lacks at once and puts the engine back when refused", async () => {
    shell.answers.set("set_translation_engine", () => Promise.reject("远程服务已关闭"));
    const shown: string[] = [];
    changeTranslationEngine("opus", "hymt2", (e) => shown.push(e));
    expect(translateStore.getState().targetLang).toBe("zh");
    await new Promise((r) => setTimeout(r));
    expect(shown).toEqual(["opus", "hymt2"]);
    expect(shell.calls).toEqual([
      { cmd: "set_translation_engine", args: { engine: "opus" } },
      { cmd: "set_translation_target_lang", args: { lang: "zh" } },
    ]);
  });

  it("keeps a target the engine offers and sends no target", async () => {
    changeTranslationEngine("hymt2", "opus", () => {});
    await new Promise((r) => setTimeout(r));
    expect(translateStore.getState().targetLang).toBe("fr");
    expect(shell.calls.map((c) => c.cmd)).toEqual(["set_translation_engine"]);
  });
});

describe("frame batcher", () => {
  // Frames and the tasks queued behind the deltas run when the test says.
  function harness() {
    const frames: (() => void)[] = [];
    const queued: (() => void)[] = [];
    const flushed: string[] = [];
    let clock = 0;
    const b = createFrameBatcher((text) => flushed.push(text), (run) => frames.push(run), () => frames.splice(0), () => clock,
      (run) => queued.push(run));
    return {
      b, frames, flushed,
      advance: (ms: number) => (clock += ms),
      frame: () => frames.shift()?.(),
      /** The page takes in what arrived: every task queued behind the deltas runs. */
      drain: () => {
        while (queued.length > 0) queued.shift()?.();
      },
    };
  }

  it("hands many deltas on in one flush per frame and drops what a reset cancels", () => {
    const { b, frames, flushed, frame } = harness();
    for (let i = 0; i < 1000; i++) b.push("x");
    expect(frames).toHaveLength(1);
    frame();
    expect(flushed).toEqual(["x".repeat(1000)]);
    b.push("late");
    b.reset();
    expect(frames).toHaveLength(0);
    b.push("y");
    frame();
    expect(flushed).toEqual(["x".repeat(1000), "y"]);
  });

  it("shows a flood at most every so often while deltas still wait, and its end in the first frame after they are taken in", () => {
    const { b, frames, flushed, advance, frame, drain } = harness();
    const deltas = (n: number) => {
      for (let i = 0; i < n; i++) b.push("x");
    };
    deltas(FLOOD_DELTAS);
    advance(16);
    frame();
    expect(flushed).toHaveLength(1);
    const shownAt = 16;
    // Still flooding, the page has not taken in what arrived: held until FLOOD_MS have passed
    // since the last showing, however many frames go by.
    let clock = shownAt;
    while (clock + 16 < shownAt + FLOOD_MS) {
      deltas(FLOOD_DELTAS);
      clock = advance(16);
      frame();
      expect(flushed).toHaveLength(1);
    }
    deltas(FLOOD_DELTAS);
    advance(16);
    frame();
    expect(flushed).toHaveLength(2);
    // The last deltas: held while they still wait to be taken in...
    deltas(FLOOD_DELTAS);
    advance(1);
    frame();
    expect(flushed).toHaveLength(2);
    // ...and shown in the next frame once the page has taken in everything that arrived, however
    // close to the last delta that frame comes.
    drain();
    frame();
    expect(flushed).toHaveLength(3);
    expect(flushed[2]).toBe("x".repeat(FLOOD_DELTAS));
    expect(frames).toHaveLength(0);
    // A model typing a few tokens per frame is shown every frame, taken in or not.
    for (let i = 0; i < 3; i++) {
      deltas(2);
      advance(16);
      frame();
    }
    expect(flushed).toHaveLength(6);
  });
});

describe("frame batcher at the end of a delivery", () => {
  it("counts the deltas of the task that queued its check as taken in, so one check ends the flood", () => {
    const frames: (() => void)[] = [];
    const queued: (() => void)[] = [];
    const taskEnds: (() => void)[] = [];
    const flushed: string[] = [];
    let clock = 0;
    const b = createFrameBatcher((text) => flushed.push(text), (run) => frames.push(run), () => frames.splice(0), () => clock,
      (run) => queued.push(run), (run) => taskEnds.push(run));
    const runAll = (list: (() => void)[]) => {
      for (const run of list.splice(0)) run();
    };
    b.push("a");
    clock = 16;
    frames.shift()?.();
    expect(flushed).toEqual(["a"]);
    runAll(taskEnds);
    runAll(queued);
    // One delivery of many deltas, a moment after the last showing: its first delta queues the check.
    clock = 20;
    for (let i = 0; i < 4 * FLOOD_DELTAS; i++) b.push("x");
    runAll(taskEnds);
    // A frame before the check: the deltas may still be followed by more, so they are held.
    clock = 32;
    frames.shift()?.();
    expect(flushed).toHaveLength(1);
    // The check finds nothing after the delivery and queues no other one: the next frame shows it.
    runAll(queued);
    expect(queued).toHaveLength(0);
    clock = 48;
    frames.shift()?.();
    expect(flushed).toEqual(["a", "x".repeat(4 * FLOOD_DELTAS)]);
    // A delta in a later task than the one that queued the check still keeps the page behind.
    b.push("y");
    runAll(taskEnds);
    for (let i = 0; i < FLOOD_DELTAS; i++) b.push("z");
    runAll(queued);
    expect(queued).toHaveLength(1);
  });
});

describe("streamed text", () => {
  it("appends while the text only grows and shows it anew otherwise", () => {
    const steps: [string, string, string | null][] = [
      ["", "w0 ", null],
      ["w0 ", "w0 w1 ", "w1 "],
      ["w0 w1 ", "w0 w1 ", ""],
      ["w0 w1 ", "w0 w1 w2", "w2"],
      ["w0 w1 w2", "other", null],
      ["other", "", null],
      ["other", "oth", null],
    ];
    for (const [shown, next, added] of steps) expect(addedText(shown, next), `${shown} → ${next}`).toBe(added);
  });
});
