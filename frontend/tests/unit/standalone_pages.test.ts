import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { arcOffsets, BallGesture, clockAction, ElapsedClock, formatElapsed, micPair } from "@/standalone/floating-ball/logic";
import { skipWhileBusy } from "@/standalone/poll";
import { atBottom, DEFAULT_STYLE, dragBegins, overlayHeight, parseStyle, translationSize } from "@/standalone/subtitle-overlay/style";

describe("subtitle overlay style", () => {
  it.each([
    [null, DEFAULT_STYLE],
    ["not json", DEFAULT_STYLE],
    ["[1,2]", DEFAULT_STYLE],
    ['{"fontSize":40,"bgOpacity":10,"lines":4,"fontFamily":"comic"}', { fontSize: 28, bgOpacity: 30, lines: 5, fontFamily: "default" }],
    ['{"fontSize":0,"bgOpacity":"x","lines":"12","fontFamily":"kaiti"}', { fontSize: 14, bgOpacity: 78, lines: 12, fontFamily: "kaiti" }],
    ['{"fontSize":"abc","bgOpacity":55.5,"lines":8,"fontFamily":"mono"}', { fontSize: 14, bgOpacity: 55.5, lines: 8, fontFamily: "mono" }],
    ['{"fontSize":12.5}', { ...DEFAULT_STYLE, fontSize: 12.5 }],
  ])("stored %s reads as %j", (raw, style) => {
    expect(parseStyle(raw)).toEqual(style);
  });

  it.each([
    [14, false, 5, 227],
    [14, true, 5, 334],
    [12, false, 3, 152],
    [28, true, 12, 1242],
    [14, false, 12, 453],
  ])("%s px with translation %s, %s lines → %s px", (size, withTr, lines, height) => {
    expect(overlayHeight(size, translationSize(size), withTr, lines)).toBe(height);
  });

  it("drags only beyond 4 px and is at the bottom within 24 px", () => {
    expect(dragBegins({ x: 10, y: 10 }, { x: 14, y: 6 })).toBe(false);
    expect(dragBegins({ x: 10, y: 10 }, { x: 15, y: 10 })).toBe(true);
    expect(dragBegins({ x: 10, y: 10 }, { x: 10, y: 5 })).toBe(true);
    expect(atBottom(1000, 777, 200)).toBe(true);
    expect(atBottom(1000, 776, 200)).toBe(false);
    expect(translationSize(11)).toBe(10);
  });
});

describe("floating ball", () => {
  it.each([
    [0, "00:00", false],
    [125_000, "02:05", false],
    [3_599_000, "59:59", false],
    [3_599_999, "59:59", false],
    [3_600_000, "1:00:00", true],
    [36_061_000, "10:01:01", true],
  ])("%s ms reads %s (small %s)", (ms, text, small) => {
    expect(formatElapsed(ms)).toEqual({ text, small });
  });

  it("syncs the clock: paused 125 s stays 02:05, running counts on, stop and unreadable states", () => {
    const clock = new ElapsedClock();
    const paused = clockAction({ is_recording: true, is_paused: true, active_duration: 125 });
    expect(paused).toEqual({ kind: "freeze", base: 125_000 });
    clock.freeze(125_000);
    expect(formatElapsed(clock.elapsed(1_000_000)).text).toBe("02:05");
    expect(formatElapsed(clock.elapsed(9_000_000)).text).toBe("02:05");
    expect(clockAction({ is_recording: true, is_paused: false, active_duration: null })).toEqual({ kind: "run", base: 0 });
    clock.startFrom(3_599_000, 5000);
    expect(formatElapsed(clock.elapsed(6000))).toEqual({ text: "1:00:00", small: true });
    expect(clockAction({ is_recording: false })).toEqual({ kind: "stop" });
    expect(clockAction({ is_recording: "yes" })).toBeNull();
    expect(clockAction(null)).toBeNull();
  });

  it.each([
    [false, false, { unmute: { enabled: false, current: false }, mute: { enabled: false, current: false } }],
    [false, true, { unmute: { enabled: false, current: false }, mute: { enabled: false, current: false } }],
    [true, true, { unmute: { enabled: true, current: false }, mute: { enabled: false, current: true } }],
    [true, false, { unmute: { enabled: false, current: true }, mute: { enabled: true, current: false } }],
  ])("recording %s, muted %s → %j", (recording, muted, pair) => {
    expect(micPair(recording, muted)).toEqual(pair);
  });

  it("places the four items on the upper half circle", () => {
    const round = (v: number) => Math.round(v * 100) / 100 + 0;
    expect(arcOffsets().map((o) => [round(o.x), round(o.y)])).toEqual([[-46, 0], [-23, -39.84], [23, -39.84], [46, 0]]);
  });

  function harness() {
    const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
    const frames: (() => void)[] = [];
    let now = 1000;
    let toggles = 0;
    let closes = 0;
    const g = new BallGesture({
      call: (cmd, args) => void calls.push(args ? { cmd, args } : { cmd }),
      requestFrame: (run) => void frames.push(run),
      now: () => now,
      toggleMenu: () => void toggles++,
      closeMenu: () => void closes++,
    });
    return {
      g, calls, frames,
      at: (t: number) => (now = t),
      get toggles() { return toggles; },
      get closes() { return closes; },
      flush: () => frames.splice(0).forEach((f) => f()),
    };
  }

  it("two clicks 300 ms apart toggle once, a third at 500 ms toggles again", () => {
    const h = harness();
    h.g.click();
    h.at(1300);
    h.g.click();
    expect(h.toggles).toBe(1);
    h.at(1500);
    h.g.click();
    expect(h.toggles).toBe(2);
  });

  it.each([
    [5, 0, false],
    [0, -5, false],
    [6, 0, true],
    [3, -6, true],
  ])("a press moved (%s, %s) is a drag: %s", (dx, dy, drag) => {
    const h = harness();
    h.g.down(100, 100);
    h.g.move(100 + dx, 100 + dy, 1);
    h.flush();
    h.g.up();
    h.g.click();
    const cmds = h.calls.map((c) => c.cmd);
    expect(cmds).toEqual(drag ? ["floating_ball_drag_begin", "floating_ball_drag_to", "floating_ball_drag_end"] : ["floating_ball_drag_begin"]);
    expect(h.toggles).toBe(drag ? 0 : 1);
    expect(h.closes).toBe(drag ? 1 : 0);
  });

  it("sends one drag move per frame with the newest delta; a release outside sends no drag end", () => {
    const h = harness();
    h.g.down(10, 10);
    for (let i = 1; i <= 20; i++) h.g.move(10 + i, 10 - i, 1);
    expect(h.frames).toHaveLength(1);
    h.flush();
    h.g.move(40, 40, 1);
    h.flush();
    expect(h.calls.filter((c) => c.cmd === "floating_ball_drag_to").map((c) => c.args)).toEqual([{ dx: 20, dy: -20 }, { dx: 30, dy: 30 }]);
    // The button came up outside the window: the next move forgets the press.
    h.g.move(50, 50, 0);
    h.g.up();
    expect(h.calls.map((c) => c.cmd)).not.toContain("floating_ball_drag_end");
  });

  it("pulses its bars in held steps of one length that keep the eased 0.6 s curve, and the bars step together", () => {
    const html = readFileSync(new URL("../../standalone/floating-ball/page.html", import.meta.url), "utf8");
    expect(html).toContain("body.recording #bars i{animation:pulse .6s step-end infinite}");
    const frames = [.../@keyframes pulse\{(.*?)\}\}/.exec(html)![1].matchAll(/([\d.]+)%\{transform:scaleY\(([\d.]+)\)/g)]
      .map((m) => [Number(m[1]) / 100, Number(m[2])]);
    // CSS ease-in-out, cubic-bezier(0.42, 0, 0.58, 1), at x.
    const ease = (x: number) => {
      let lo = 0, hi = 1;
      for (let i = 0; i < 50; i++) {
        const t = (lo + hi) / 2;
        if (3 * (1 - t) ** 2 * t * 0.42 + 3 * (1 - t) * t ** 2 * 0.58 + t ** 3 < x) lo = t;
        else hi = t;
      }
      const t = (lo + hi) / 2;
      return 3 * (1 - t) * t ** 2 + t ** 3;
    };
    expect(frames).toHaveLength(13);
    for (const [k, [at, scale]] of frames.entries()) {
      expect(at).toBeCloseTo(k / 12, 5);
      const half = at <= 0.5 ? 1 - 0.65 * ease(at * 2) : 0.35 + 0.65 * ease(at * 2 - 1);
      expect(scale, `step ${k}`).toBeCloseTo(half, 2);
    }
    const step = 0.6 / 12;
    const delays = [...html.matchAll(/animation-delay:([\d.]+)s/g)].map((m) => Number(m[1]));
    expect(delays).toEqual([0.15, 0.3, 0.1, 0.25]);
    for (const d of delays) expect(d / step, `delay ${d} s in whole steps`).toBeCloseTo(Math.round(d / step), 6);
  });
});

describe("stand-alone polls", () => {
  it("send nothing new while a call is unanswered, and go on once it settles either way", async () => {
    const pending: { resolve(): void; reject(e: Error): void }[] = [];
    const tick = skipWhileBusy(() => new Promise<void>((resolve, reject) => pending.push({ resolve, reject })));
    const ticks = [tick(), tick(), tick()];
    expect(pending).toHaveLength(1);
    pending[0].reject(new Error("stalled"));
    await Promise.all(ticks);
    void tick();
    void tick();
    expect(pending).toHaveLength(2);
    pending[1].resolve();
    await tick();
    void tick();
    expect(pending).toHaveLength(3);
    const throwing = skipWhileBusy(() => {
      throw new Error("no shell");
    });
    await throwing();
    await expect(throwing()).resolves.toBeUndefined();
  });
});
