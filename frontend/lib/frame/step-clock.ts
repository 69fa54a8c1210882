// One clock for what a recording redraws a few times a second: the stepped pulses at each step,
// the level meters half-way between two steps. Without GPU compositing every rendering update
// of the page costs both processes a round; the pulses share one update, and the meters keep to
// updates of their own: drawn in the same update as the recording dot, the meters' spectrum made
// it cost more than the two apart (measured, the cause inside the engine unknown). With the
// meters at the clock's half-beat the two never meet by chance, as two free timers would.

/** How often the clock steps while anything follows it. */
export const STEP_MS = 100;

export type StepTimers = {
  now(): number;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
};

const browserTimers: StepTimers = {
  now: () => performance.now(),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class StepClock {
  private readonly followers = new Set<() => void>();
  private interval: unknown = null;
  private lastStep = 0;

  constructor(private readonly timers: StepTimers = browserTimers, private readonly ms = STEP_MS) {}

  /** Runs `step` at every step until the returned function is called; all steps of a beat run in one task. */
  every(step: () => void): () => void {
    const entry = () => step();
    this.followers.add(entry);
    if (this.interval === null) {
      this.lastStep = this.timers.now();
      this.interval = this.timers.setInterval(() => this.step(), this.ms);
    }
    return () => {
      this.followers.delete(entry);
      if (this.followers.size === 0 && this.interval !== null) {
        this.timers.clearInterval(this.interval);
        this.interval = null;
      }
    };
  }

  /**
   * Runs `change` once, at the next half-beat between two steps (half a step from now while
   * nothing follows the clock). The returned function cancels it if it has not run yet.
   */
  between(change: () => void): () => void {
    const now = this.timers.now();
    const half = this.ms / 2;
    let wait = half;
    if (this.interval !== null) wait = (((this.lastStep + half - now) % this.ms) + this.ms) % this.ms;
    let handle: unknown = this.timers.setTimeout(() => {
      handle = null;
      change();
    }, wait);
    return () => {
      if (handle !== null) this.timers.clearTimeout(handle);
      handle = null;
    };
  }

  private step(): void {
    this.lastStep = this.timers.now();
    for (const run of [...this.followers]) {
      try {
        run();
      } catch (error) {
        console.error(error);
      }
    }
  }
}

/** The page's one step clock. */
export const pageSteps = new StepClock();
