// The page's one subscription to `audio-levels`, shared by every reader (the level bars and
// spectrum, the silence watchdog). Each payload is about 11 KB and comes every 50 ms: a
// subscription per reader would have the shell deliver and parse it once per reader.
import { on_audio_levels } from "@/lib/bridge";
import { documentVisibility, type PageVisibility } from "@/lib/frame/page-shown";
import { Subscriptions } from "@/lib/frame/subscriptions";
import { holdPeaks, type LevelEntry } from "./levels";
import { recordingStore, type RecordingState } from "./store";

export type LevelReader = (levels: LevelEntry[]) => void;

const readers = new Set<LevelReader>();
let subs: Subscriptions | null = null;

function deliver(payload: { levels?: LevelEntry[] } | null | undefined) {
  const levels = payload?.levels ?? [];
  for (const reader of [...readers]) {
    // A failing reader must not starve the others of the payload.
    try {
      reader(levels);
    } catch (error) {
      console.error(error);
    }
  }
}

/**
 * Hands `reader` every `audio-levels` payload's `levels` until the returned function is called.
 * The shell subscription is made for the first reader and removed with the last one.
 */
export function readAudioLevels(reader: LevelReader): () => void {
  readers.add(reader);
  if (!subs) {
    subs = new Subscriptions();
    void subs.add(on_audio_levels<{ levels?: LevelEntry[] }>(deliver));
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    readers.delete(reader);
    if (readers.size === 0 && subs) {
      subs.close();
      subs = null;
    }
  };
}

/** Runs a change once, at a time the caller's clock chooses for it; returns its cancel. */
export type ChangeSlot = (change: () => void) => () => void;

export type StoreLevelReader = LevelReader & { cancel(): void };

/**
 * The store's side of the levels: the spectrum with peak hold and the two bar levels, in one
 * store update per payload. Levels equal to the stored ones keep the stored object, so the
 * bars are not redrawn for nothing. Paced by a number of ms, updates come at most that often:
 * every payload still feeds the peak hold, and the newest levels follow at the end of the
 * interval. Paced by a slot, updates wait for the slot and show the newest levels then, so the
 * caller chooses the rendering update the meters are drawn in.
 * While the page is hidden nothing reaches the store (the meters would redraw for no one); shown
 * again, the newest levels and spectrum do at once.
 * `cancel` drops an update still waiting.
 */
export function levelsToStore(pace: number | ChangeSlot = 0, visibility: PageVisibility = documentVisibility): StoreLevelReader {
  let held: number[] = [];
  let heldChanged = false;
  let latest: LevelEntry[] = [];
  let shownAt = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let cancelSlot: (() => void) | null = null;
  const publish = () => {
    shownAt = Date.now();
    const patch: Partial<RecordingState> = {};
    if (heldChanged) {
      heldChanged = false;
      patch.audioSpectrum = held;
    }
    const mic = latest.find((l) => l.device_type === "input")?.rms_level ?? 0;
    const system = latest.find((l) => l.device_type === "output")?.rms_level ?? 0;
    const shown = recordingStore.getState().audioLevels;
    if (shown.mic !== mic || shown.system !== system) patch.audioLevels = { mic, system };
    if (patch.audioSpectrum !== undefined || patch.audioLevels !== undefined) recordingStore.setState(patch);
  };
  const schedule = () => {
    if (typeof pace !== "number") {
      cancelSlot ??= pace(() => {
        cancelSlot = null;
        publish();
      });
      return;
    }
    const wait = shownAt + pace - Date.now();
    if (wait <= 0) {
      publish();
    } else if (timer === null) {
      timer = setTimeout(() => {
        timer = null;
        publish();
      }, wait);
    }
  };
  let hiddenSpectrum: number[] | null = null;
  const reader = (levels: LevelEntry[]) => {
    const withSpectrum = levels.find((l) => (l.spectrum?.length ?? 0) > 0);
    latest = levels;
    if (!visibility.shown()) {
      if (withSpectrum) hiddenSpectrum = withSpectrum.spectrum!;
      return;
    }
    if (withSpectrum) {
      held = holdPeaks(held, withSpectrum.spectrum!);
      heldChanged = true;
    }
    schedule();
  };
  const stopWatching = visibility.onChange(() => {
    if (!visibility.shown()) return;
    // The peaks held from before are stale: the spectrum starts again from the newest one.
    if (hiddenSpectrum) {
      held = hiddenSpectrum.slice();
      heldChanged = true;
      hiddenSpectrum = null;
    }
    schedule();
  });
  return Object.assign(reader, {
    cancel() {
      stopWatching();
      if (timer !== null) clearTimeout(timer);
      timer = null;
      cancelSlot?.();
      cancelSlot = null;
    },
  });
}
