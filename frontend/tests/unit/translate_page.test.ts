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
  // Frames run when the test says; `held` is how many messages the bridge still holds.
  function harness() {
    const frames: (() => void)[] = [];
    const flushed: string[] = [];
    let clock = 0;
    const bridge = { held: 0 };
    const b = createFrameBatcher((text) => flushed.push(text), (run) => frames.push(run), () => frames.splice(0), () => clock,
      () => bridge.held);
    return {
      b, frames, flushed, bridge,
      advance: (ms: number) => (clock += ms),
      frame: () => frames.shift()?.(),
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

  it("shows a flood at most every so often while messages still wait, and its end in the first frame after they are taken in", () => {
    const { b, frames, flushed, bridge, advance, frame } = harness();
    const deltas = (n: number) => {
      for (let i = 0; i < n; i++) b.push("x");
    };
    bridge.held = 500;
    deltas(FLOOD_DELTAS);
    advance(16);
    frame();
    expect(flushed).toHaveLength(1);
    const shownAt = 16;
    // Still flooding, the bridge still holds messages: held until FLOOD_MS have passed since the
    // last showing, however many frames go by.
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
    // The last deltas: held while messages still wait...
    deltas(FLOOD_DELTAS);
    advance(1);
    frame();
    expect(flushed).toHaveLength(2);
    // ...and shown in the next frame once the bridge has handed everything on, however close
    // to the last showing that frame comes.
    bridge.held = 0;
    advance(1);
    frame();
    expect(flushed).toHaveLength(3);
    expect(flushed[2]).toBe("x".repeat(FLOOD_DELTAS));
    expect(frames).toHaveLength(0);
    // A model typing a few tokens per frame is shown every frame, whatever else waits.
    bridge.held = 500;
    for (let i = 0; i < 3; i++) {
      deltas(2);
      advance(16);
      frame();
    }
    expect(flushed).toHaveLength(6);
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
