// The pulsing indicators (the recording dot's `sh-pulse`, the `pulse` utility) shown during a
// recording, drawn 10 times a second instead of every display frame. Without GPU compositing
// each frame of a running CSS animation is a rendering update of the whole page and a repaint
// of the window; the engine ticks such an animation every frame even when its timing holds
// still. Here each of them is paused and moved to where it would be now, on one timer for all,
// so their frames land in one rendering update: the same keyframes, curve and period, in 12
// steps per 1.2 s cycle (each step of a running recording is a repaint round of the window).
import { recordingStore } from "@/lib/recording/store";

/** How often a throttled pulse is redrawn. */
export const PULSE_STEP_MS = 100;
const PULSE_NAMES = new Set(["sh-pulse", "pulse"]);

export interface PulseClock {
  now(): number | null;
  animations(): Animation[];
  /** True while the page is not shown: nothing is drawn then, so nothing is stepped. */
  hidden?(): boolean;
}

const documentClock: PulseClock = {
  now: () => {
    const t = document.timeline.currentTime;
    return typeof t === "number" ? t : null;
  },
  animations: () => (typeof document.getAnimations === "function" ? document.getAnimations() : []),
  hidden: () => document.visibilityState === "hidden",
};

/** The CSS animation's name, or null for other animations. */
function pulseName(animation: Animation): string | null {
  const name = (animation as Animation & { animationName?: unknown }).animationName;
  return typeof name === "string" ? name : null;
}

/**
 * One step: every pulse animation paused (once) and set to where it would run now. `paused`
 * holds the paused ones with their start on the timeline; those gone from the document leave it.
 */
export function stepPulses(clock: PulseClock, paused: Map<Animation, number>): void {
  // Listing the animations brings the page's style up to date: not worth it for a hidden page.
  // The first step once shown again puts each pulse where it would be by then.
  if (clock.hidden?.() === true) return;
  const now = clock.now();
  if (now === null) return;
  const seen = new Set<Animation>();
  for (const animation of clock.animations()) {
    const name = pulseName(animation);
    if (name === null || !PULSE_NAMES.has(name)) continue;
    seen.add(animation);
    let start = paused.get(animation);
    if (start === undefined) {
      // Where the running animation started on the timeline: its phase stays as it was.
      start = typeof animation.startTime === "number" ? animation.startTime : now;
      paused.set(animation, start);
      animation.pause();
    }
    animation.currentTime = now - start;
  }
  for (const animation of paused.keys()) if (!seen.has(animation)) paused.delete(animation);
}

/**
 * Steps the pulses while a recording runs (the indicators show then); with the recording's end
 * the pulses still shown run on their own again. Returns the function that ends it.
 */
export function startPulseSteps(clock: PulseClock = documentClock): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const paused = new Map<Animation, number>();
  const stop = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
    for (const animation of paused.keys()) animation.play();
    paused.clear();
  };
  const follow = () => {
    const running = recordingStore.getState().isRecording;
    if (running && timer === null) timer = setInterval(() => stepPulses(clock, paused), PULSE_STEP_MS);
    else if (!running && timer !== null) stop();
  };
  const unsubscribe = recordingStore.subscribe(follow);
  follow();
  return () => {
    unsubscribe();
    stop();
  };
}
