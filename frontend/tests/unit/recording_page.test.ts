import { beforeEach, describe, expect, it, vi } from "vitest";
import { sameGroupView, sameSettledView, splitOpenGroup, type GroupViewProps, type TranslationsShown } from "@/components/transcribe/LiveTranscriptView";
import type { PageVisibility } from "@/lib/frame/page-shown";
import { levelsToStore, readAudioLevels } from "@/lib/recording/level-feed";
import type { LevelEntry } from "@/lib/recording/levels";
import { FramePainter, paintSpectrum, samePicture, spectrumPicture, type FrameClock } from "@/lib/recording/spectrum";
import { initialRecordingState, lineFromPayload, recordingActions as a, recordingStore } from "@/lib/recording/store";
import { groupLines } from "@/lib/recording/transcript";
import { FakeShell, installFakeShell } from "./fake_shell";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  recordingStore.setState(initialRecordingState());
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const listens = () => shell.calls.filter((c) => c.cmd === "plugin:event|listen" && c.args.event === "audio-levels");
const unlistens = () => shell.calls.filter((c) => c.cmd === "plugin:event|unlisten" && c.args.event === "audio-levels");

describe("audio level feed", () => {
  it("shares one shell subscription among its readers and removes it with the last one", async () => {
    let nextEventId = 40;
    shell.answers.set("plugin:event|listen", () => nextEventId++);
    const seen: string[] = [];
    const stopBars = readAudioLevels((l) => seen.push(`bars ${l.length}`));
    const stopWatchdog = readAudioLevels((l) => seen.push(`watchdog ${l.length}`));
    await settle();
    expect(listens()).toHaveLength(1);

    shell.emit(listens()[0].args.handler as number, { event: "audio-levels", id: 1, payload: { levels: [{ device_type: "input" }] } });
    expect(seen).toEqual(["bars 1", "watchdog 1"]);

    stopBars();
    stopBars();
    expect(unlistens()).toHaveLength(0);
    stopWatchdog();
    expect(unlistens()).toEqual([{ cmd: "plugin:event|unlisten", args: { event: "audio-levels", eventId: 40 } }]);

    // A reader that leaves before the shell confirms leaves no subscription behind.
    const stopLate = readAudioLevels(() => seen.push("late"));
    stopLate();
    await settle();
    expect(listens()).toHaveLength(2);
    expect(unlistens()).toHaveLength(2);
    expect(shell.callbacks.size).toBe(0);
  });

  it("puts each payload into the store in one update, and none when nothing shown changed", () => {
    let updates = 0;
    const unsubscribe = recordingStore.subscribe(() => updates++);
    const read = levelsToStore();
    const payloads: { levels: LevelEntry[]; updates: number; spectrum: number[]; mic: number; system: number }[] = [
      { levels: [{ device_type: "input", rms_level: 0.2, spectrum: [0.5, 0.1] }, { device_type: "output", rms_level: 0.1 }], updates: 1, spectrum: [0.5, 0.1], mic: 0.2, system: 0.1 },
      { levels: [{ device_type: "input", rms_level: 0.2, spectrum: [0, 0.3] }, { device_type: "output", rms_level: 0.1 }], updates: 2, spectrum: [0.43, 0.3], mic: 0.2, system: 0.1 },
      { levels: [{ device_type: "input", rms_level: 0.2 }, { device_type: "output", rms_level: 0.1 }], updates: 2, spectrum: [0.43, 0.3], mic: 0.2, system: 0.1 },
      { levels: [], updates: 3, spectrum: [0.43, 0.3], mic: 0, system: 0 },
    ];
    let levelsBefore = recordingStore.getState().audioLevels;
    for (const [i, p] of payloads.entries()) {
      read(p.levels);
      const s = recordingStore.getState();
      expect(updates, `payload ${i}`).toBe(p.updates);
      expect(s.audioSpectrum.map((v) => Math.round(v * 100) / 100), `payload ${i}`).toEqual(p.spectrum);
      expect(s.audioLevels, `payload ${i}`).toEqual({ mic: p.mic, system: p.system });
      if (i === 1) expect(s.audioLevels, "equal levels keep the stored object").toBe(levelsBefore);
      levelsBefore = s.audioLevels;
    }
    unsubscribe();
  });

  it("with an interval, redraws at most that often, folds every payload into the peaks and shows the newest levels at its end", () => {
    vi.useFakeTimers();
    try {
      let updates = 0;
      const unsubscribe = recordingStore.subscribe(() => updates++);
      const read = levelsToStore(80);
      const payload = (rms: number, band: number): LevelEntry[] => [{ device_type: "input", rms_level: rms, spectrum: [band] }];
      read(payload(0.1, 1));
      expect(updates).toBe(1);
      vi.advanceTimersByTime(50);
      read(payload(0.2, 0));
      vi.advanceTimersByTime(20);
      read(payload(0.3, 0));
      expect(updates, "inside the interval").toBe(1);
      vi.advanceTimersByTime(10);
      expect(updates, "at its end").toBe(2);
      const s = recordingStore.getState();
      expect(s.audioLevels.mic).toBe(0.3);
      // Two payloads fell by 14 % each, though only one redraw showed them.
      expect(Math.round(s.audioSpectrum[0] * 1000) / 1000).toBe(0.74);

      read(payload(0.4, 0));
      read.cancel();
      vi.advanceTimersByTime(200);
      expect(updates, "a cancelled redraw stays undone").toBe(2);
      unsubscribe();
    } finally {
      vi.useRealTimers();
    }
  });

  it("paced by a slot, waits for it with every payload in the peaks and the newest levels, one update per slot", () => {
    let updates = 0;
    const unsubscribe = recordingStore.subscribe(() => updates++);
    const slots: (() => void)[] = [];
    let cancelled = 0;
    const read = levelsToStore((change) => {
      slots.push(change);
      return () => cancelled++;
    });
    read([{ device_type: "input", rms_level: 0.6, spectrum: [1] }]);
    read([{ device_type: "input", rms_level: 0.7, spectrum: [0] }]);
    expect([updates, slots.length], "nothing before the slot, one slot for both").toEqual([0, 1]);
    slots.shift()!();
    expect(updates).toBe(1);
    const s = recordingStore.getState();
    expect(s.audioLevels.mic).toBe(0.7);
    expect(Math.round(s.audioSpectrum[0] * 100) / 100).toBe(0.86);
    read([{ device_type: "input", rms_level: 0.8 }]);
    expect(slots.length, "the next payload asks for the next slot").toBe(1);
    read.cancel();
    expect(cancelled).toBe(1);
    unsubscribe();
  });
});

class ManualFrames implements FrameClock {
  private next = 1;
  waiting = new Map<number, () => void>();
  request(callback: () => void): number {
    this.waiting.set(this.next, callback);
    return this.next++;
  }
  cancel(handle: number): void {
    this.waiting.delete(handle);
  }
  frame(): void {
    const due = [...this.waiting.values()];
    this.waiting.clear();
    for (const callback of due) callback();
  }
}

/** A page hidden and shown by the test. */
class ManualVisibility implements PageVisibility {
  private visible = true;
  private readonly changes = new Set<() => void>();
  shown() {
    return this.visible;
  }
  onChange(change: () => void) {
    this.changes.add(change);
    return () => this.changes.delete(change);
  }
  set(visible: boolean) {
    this.visible = visible;
    for (const change of [...this.changes]) change();
  }
  get watchers() {
    return this.changes.size;
  }
}

describe("a hidden page", () => {
  it("asks for no frame and puts no levels into the store, and catches up at once when shown", () => {
    const visibility = new ManualVisibility();
    const frames = new ManualFrames();
    let paints = 0;
    const painter = new FramePainter(() => paints++, frames, visibility);
    let updates = 0;
    const unsubscribe = recordingStore.subscribe(() => updates++);
    const read = levelsToStore(0, visibility);

    visibility.set(false);
    painter.changed();
    read([{ device_type: "input", rms_level: 0.3, spectrum: [0.9, 0.9] }]);
    read([{ device_type: "input", rms_level: 0.2, spectrum: [0.1, 0.2] }, { device_type: "output", rms_level: 0.4 }]);
    expect(frames.waiting.size).toBe(0);
    expect(updates).toBe(0);

    visibility.set(true);
    // The newest levels, and the spectrum from the newest payload, not peaks held while hidden.
    expect(updates).toBe(1);
    expect(recordingStore.getState().audioLevels).toEqual({ mic: 0.2, system: 0.4 });
    expect(recordingStore.getState().audioSpectrum).toEqual([0.1, 0.2]);
    frames.frame();
    expect(paints).toBe(1);
    // Shown without a change while hidden: nothing to paint.
    visibility.set(false);
    visibility.set(true);
    frames.frame();
    expect(paints).toBe(1);

    read.cancel();
    painter.stop();
    unsubscribe();
    expect(visibility.watchers).toBe(0);
  });
});

describe("spectrum painting", () => {
  it("paints on the frame after a change, once per frame, and never without a change", () => {
    const frames = new ManualFrames();
    let paints = 0;
    const painter = new FramePainter(() => paints++, frames);
    for (let i = 0; i < 5; i++) frames.frame();
    expect(paints).toBe(0);
    painter.changed();
    painter.changed();
    frames.frame();
    frames.frame();
    expect(paints).toBe(1);
    painter.changed();
    painter.stop();
    painter.changed();
    frames.frame();
    expect(paints).toBe(1);
    expect(frames.waiting.size).toBe(0);
  });

  it("paints the segment bars, and tells apart only spectra that light different segments", () => {
    const fills: string[] = [];
    const ctx = { fillStyle: "", clearRect: () => fills.push("clear"), fillRect: (x: number, y: number, w: number, h: number) => fills.push(`${ctx.fillStyle} ${x},${y},${w},${h}`) };
    // 130 px by 32: 3 bands 41 px wide, 6 segments of 4 px, the top one at y 3.
    const picture = spectrumPicture(130, 32, [1, 0, 0.5]);
    paintSpectrum(ctx as unknown as CanvasRenderingContext2D, picture);
    expect(fills).toHaveLength(1 + 3 * 6);
    expect(fills[1]).toBe("hsla(0, 78%, 42%, 1) 0,28,41,4");
    expect(fills[6]).toBe("hsla(0, 100%, 64.7%, 1) 0,3,41,4");
    expect(fills[7]).toBe("hsla(0, 0%, 50%, 0.12) 44,28,41,4");
    expect(fills.slice(13).filter((f) => f.startsWith("hsla(0, 0%"))).toHaveLength(3);
    expect(spectrumPicture(10, 10, []).lit).toHaveLength(48);

    const cases: { name: string; a: number[]; b: number[]; w?: number; same: boolean }[] = [
      { name: "a silent band that decays", a: [0.01, 0.5], b: [0.0086, 0.5], same: true },
      { name: "a band that lights one more segment", a: [0.01, 0.5], b: [0.01, 0.7], same: false },
      { name: "a new width", a: [0.5], b: [0.5], w: 200, same: false },
      { name: "a new band count", a: [0.5], b: [0.5, 0], same: false },
    ];
    for (const c of cases) {
      expect(samePicture(spectrumPicture(130, 32, c.a), spectrumPicture(c.w ?? 130, 32, c.b)), c.name).toBe(c.same);
    }
  });
});

describe("live transcript groups", () => {
  it("redraws only the group whose lines or own translations changed", () => {
    const add = (text: string, seq: number, paragraph?: string, partial = false) =>
      a.addTranscript(lineFromPayload({ text, sequence_id: seq, paragraph_id: paragraph, is_partial: partial }), 1000);
    add("one", 1, "A");
    add("two", 2, "A");
    add("alone", 3);
    const shown = (s = recordingStore.getState(), enabled = true): TranslationsShown => ({ enabled, translations: s.translations, partials: s.partialTranslations });
    const props = (s = recordingStore.getState(), enabled = true): GroupViewProps[] =>
      groupLines(s.transcripts).map((group) => ({ group, start: group.paragraph !== null ? s.paragraphStarts[group.paragraph] : undefined, shown: shown(s, enabled) }));
    // Groups are matched as the view matches them: by the id of their first line.
    const unchanged = (before: GroupViewProps[], after: GroupViewProps[]) =>
      after.map((p) => {
        const old = before.find((b) => b.group.lines[0].id === p.group.lines[0].id);
        return old !== undefined && sameGroupView(old, p);
      });

    const start = props();
    add("four", 4, "B", true);
    expect(unchanged(start, props())).toEqual([true, true, false]);

    const interim = props();
    add("four!", 4, "B");
    expect(unchanged(interim, props())).toEqual([true, true, false]);

    const beforeTranslation = props();
    a.addPartialTranslation(2, "deux");
    expect(unchanged(beforeTranslation, props())).toEqual([false, true, true]);
    const hidden = props(recordingStore.getState(), false);
    a.addTranslation(2, "deux!");
    expect(unchanged(hidden, props(recordingStore.getState(), false))).toEqual([true, true, true]);

    const beforeLine = props();
    add("three", 3, "A");
    expect(unchanged(beforeLine, props())).toEqual([false, true]);
  });

  it("keeps the settled groups while only the open line changes", () => {
    const add = (text: string, seq: number, paragraph?: string, partial = false) =>
      a.addTranscript(lineFromPayload({ text, sequence_id: seq, paragraph_id: paragraph, is_partial: partial }), 1000);
    const view = (previous?: ReturnType<typeof splitOpenGroup>) => {
      const s = recordingStore.getState();
      const split = splitOpenGroup(groupLines(s.transcripts), previous?.settled);
      return { ...split, props: { groups: split.settled, starts: s.paragraphStarts, shown: { enabled: true, translations: s.translations, partials: s.partialTranslations } } };
    };
    add("one", 1, "A");
    add("alone", 2);
    add("thr", 3, "B", true);
    const first = view();
    expect(first.settled.map((g) => g.lines[0].text)).toEqual(["one", "alone"]);
    expect(first.open?.lines.map((l) => l.text)).toEqual(["thr"]);

    add("three", 3, "B", true);
    const interim = view(first);
    expect(interim.settled).toBe(first.settled);
    expect(sameSettledView(first.props, interim.props)).toBe(true);
    expect(interim.open?.lines.map((l) => l.text)).toEqual(["three"]);

    a.addPartialTranslation(3, "trois");
    expect(sameSettledView(interim.props, view(interim).props)).toBe(true);
    const beforeTranslation = view(interim);
    a.addTranslation(2, "seul");
    expect(sameSettledView(beforeTranslation.props, view(beforeTranslation).props)).toBe(false);

    // A late update of a settled line, and a new group, redraw the settled part.
    const beforeLate = view(beforeTranslation);
    add("alone!", 2);
    expect(view(beforeLate).settled).not.toBe(beforeLate.settled);
    const beforeNew = view(beforeLate);
    add("four", 4);
    expect(view(beforeNew).settled.map((g) => g.lines[0].text)).toEqual(["one", "alone!", "three"]);
  });
});
