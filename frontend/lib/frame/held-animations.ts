// CSS animations drawn on a timer of the page's own instead of every display frame. Without GPU
// compositing each frame of a running CSS animation is a rendering update of the page and a
// repaint of the window, and the engine ticks such an animation every frame even when its
// timing holds still. A held animation is paused and moved to where it would run now at each
// step, so it keeps its keyframes, curve, period and phase and is drawn only at the steps.

export interface AnimationClock {
  now(): number | null;
  animations(): Animation[];
  /** True while the page is not shown: nothing is drawn then, so nothing is stepped. */
  hidden?(): boolean;
}

export const documentAnimations: AnimationClock = {
  now: () => {
    const t = document.timeline.currentTime;
    return typeof t === "number" ? t : null;
  },
  animations: () => (typeof document.getAnimations === "function" ? document.getAnimations() : []),
  hidden: () => document.visibilityState === "hidden",
};

/** The CSS animation's name, or null for other animations. */
function cssAnimationName(animation: Animation): string | null {
  const name = (animation as Animation & { animationName?: unknown }).animationName;
  return typeof name === "string" ? name : null;
}

/**
 * One step: every animation of one of `names` paused (once) and set to where it would run now.
 * `paused` holds the paused ones with their start on the timeline; those gone from the
 * document leave it.
 */
export function stepHeldAnimations(clock: AnimationClock, paused: Map<Animation, number>, names: ReadonlySet<string>): void {
  // Listing the animations brings the page's style up to date: not worth it for a hidden page.
  // The first step once shown again puts each one where it would be by then.
  if (clock.hidden?.() === true) return;
  const now = clock.now();
  if (now === null) return;
  const seen = new Set<Animation>();
  for (const animation of clock.animations()) {
    const name = cssAnimationName(animation);
    if (name === null || !names.has(name)) continue;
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

/** Lets the held animations run on their own again. */
export function releaseHeldAnimations(paused: Map<Animation, number>): void {
  for (const animation of paused.keys()) animation.play();
  paused.clear();
}
