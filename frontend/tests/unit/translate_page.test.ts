import { beforeEach, describe, expect, it } from "vitest";
import { en } from "@/lib/i18n/texts/en";
import { languageStore } from "@/lib/i18n";
import { translateActions, translateStore } from "@/lib/translation";
import { changeTranslationEngine, createFrameBatcher, engineLabel, FLOOD_DELTAS, FLOOD_MS, showSwap, sourceLabel, targetFor } from "@/lib/translation/page-rules";
import { MAX_PIECES, nextPieces, type Pieces } from "@/lib/ui/streamed-text";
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
  it("hands many deltas on in one flush per frame and drops what a reset cancels", () => {
    const frames: (() => void)[] = [];
    const flushed: string[] = [];
    const b = createFrameBatcher((text) => flushed.push(text), (run) => frames.push(run), () => frames.splice(0));
    for (let i = 0; i < 1000; i++) b.push("x");
    expect(frames).toHaveLength(1);
    frames.shift()?.();
    expect(flushed).toEqual(["x".repeat(1000)]);
    b.push("late");
    b.reset();
    expect(frames).toHaveLength(0);
    b.push("y");
    frames.shift()?.();
    expect(flushed).toEqual(["x".repeat(1000), "y"]);
  });

  it("shows a flood at most every so often, and its end as soon as it stops", () => {
    const frames: (() => void)[] = [];
    const flushed: string[] = [];
    let clock = 0;
    const b = createFrameBatcher((text) => flushed.push(text), (run) => frames.push(run), () => frames.splice(0), () => clock);
    const frame = (deltas: number, ms = 16) => {
      for (let i = 0; i < deltas; i++) b.push("x");
      clock += ms;
      frames.shift()?.();
    };
    frame(FLOOD_DELTAS);
    expect(flushed).toHaveLength(1);
    const shownAt = clock;
    // Still flooding: held until FLOOD_MS have passed since the last showing.
    frame(FLOOD_DELTAS, 0.5);
    expect(flushed).toHaveLength(1);
    while (clock < shownAt + FLOOD_MS) frame(FLOOD_DELTAS, 0.5);
    expect(flushed).toHaveLength(2);
    // The flood stops: the next frame shows everything left.
    frame(FLOOD_DELTAS, 0);
    expect(flushed).toHaveLength(2);
    clock += 16;
    frames.shift()?.();
    expect(flushed).toHaveLength(3);
    expect(frames).toHaveLength(0);
    // A model typing a few tokens per frame is shown every frame.
    for (let i = 0; i < 3; i++) frame(2);
    expect(flushed).toHaveLength(6);
  });
});

describe("streamed text pieces", () => {
  it("keeps the shown pieces while the text only grows and starts again otherwise", () => {
    let state: Pieces = { text: "", pieces: [] };
    const steps: [string, string[]][] = [
      ["", []],
      ["w0 ", ["w0 "]],
      ["w0 w1 ", ["w0 ", "w1 "]],
      ["w0 w1 ", ["w0 ", "w1 "]],
      ["w0 w1 w2", ["w0 ", "w1 ", "w2"]],
      ["other", ["other"]],
      ["", []],
      ["again", ["again"]],
    ];
    for (const [text, pieces] of steps) {
      const before = state.pieces;
      state = nextPieces(state, text);
      expect(state.pieces).toEqual(pieces);
      expect(state.pieces.join("")).toBe(text);
      // Pieces already shown are the same strings, so they are not drawn again.
      if (text.startsWith(before.join("")) && before.length > 0 && pieces.length > 1) expect(state.pieces.slice(0, before.length)).toEqual(before);
    }
  });

  it("folds into one piece when there are too many", () => {
    let state: Pieces = { text: "", pieces: [] };
    let text = "";
    for (let i = 0; i <= MAX_PIECES; i++) state = nextPieces(state, (text += `${i} `));
    expect(state.pieces).toEqual([text]);
  });
});
