// The pulsing indicators (the recording dot's `sh-pulse`, the `pulse` utility) shown during a
// recording, held (held-animations.ts) and stepped on the page's step clock, all in one
// rendering update per step: the same keyframes, curve and period, in 12 steps per 1.2 s cycle.
import { documentAnimations, releaseHeldAnimations, stepHeldAnimations, type AnimationClock } from "@/lib/frame/held-animations";
import { pageSteps, STEP_MS, type StepClock } from "@/lib/frame/step-clock";
import { recordingStore } from "@/lib/recording/store";

/** How often a throttled pulse is redrawn. */
export const PULSE_STEP_MS = STEP_MS;
const PULSE_NAMES: ReadonlySet<string> = new Set(["sh-pulse", "pulse"]);

export type PulseClock = AnimationClock;

/**
 * Steps the pulses while a recording runs (the indicators show then); with the recording's end
 * the pulses still shown run on their own again. Returns the function that ends it.
 */
export function startPulseSteps(clock: PulseClock = documentAnimations, steps: StepClock = pageSteps): () => void {
  let stepping: (() => void) | null = null;
  const paused = new Map<Animation, number>();
  const stop = () => {
    stepping?.();
    stepping = null;
    releaseHeldAnimations(paused);
  };
  const follow = () => {
    const running = recordingStore.getState().isRecording;
    if (running && stepping === null) stepping = steps.every(() => stepHeldAnimations(clock, paused, PULSE_NAMES));
    else if (!running && stepping !== null) stop();
  };
  const unsubscribe = recordingStore.subscribe(follow);
  follow();
  return () => {
    unsubscribe();
    stop();
  };
}
