// The floating ball's rules apart from the page: the recorded-time label, the microphone pair,
// the arc of menu items, and telling a click on the ball from a drag of the window.

export const BRAND = "Quorla";

/** The label for an elapsed time; from one hour on it needs the small style. */
export function formatElapsed(ms: number): { text: string; small: boolean } {
  const s = Math.floor(Math.max(0, ms) / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? { text: `${h}:${two(m)}:${two(sec)}`, small: true } : { text: `${two(m)}:${two(sec)}`, small: false };
}

/** Recorded time that counts on from a base while not paused. */
export class ElapsedClock {
  base = 0;
  resumeAt = 0;

  elapsed(now: number): number {
    return this.base + (this.resumeAt !== 0 ? now - this.resumeAt : 0);
  }
  startFrom(base: number, now: number): void {
    this.base = base;
    this.resumeAt = now;
  }
  freeze(base: number): void {
    this.base = base;
    this.resumeAt = 0;
  }
  stop(): void {
    this.base = 0;
    this.resumeAt = 0;
  }
}

export interface RecordingState {
  is_recording?: unknown;
  is_paused?: unknown;
  active_duration?: unknown;
}

/** What one `get_recording_state` answer asks of the clock; null when it cannot be read. */
export function clockAction(state: RecordingState | null | undefined): { kind: "stop" } | { kind: "freeze" | "run"; base: number } | null {
  if (!state || typeof state.is_recording !== "boolean") return null;
  if (!state.is_recording) return { kind: "stop" };
  const base = typeof state.active_duration === "number" ? state.active_duration * 1000 : 0;
  return { kind: state.is_paused === true ? "freeze" : "run", base };
}

export interface MicItem {
  enabled: boolean;
  current: boolean;
}

/** The "unmute" and "mute" items for the recording and muted flags. */
export function micPair(recording: boolean, muted: boolean): { unmute: MicItem; mute: MicItem } {
  if (!recording) return { unmute: { enabled: false, current: false }, mute: { enabled: false, current: false } };
  return muted
    ? { unmute: { enabled: true, current: false }, mute: { enabled: false, current: true } }
    : { unmute: { enabled: false, current: true }, mute: { enabled: true, current: false } };
}

/** Offsets of the menu items on the upper half circle, left to right. */
export function arcOffsets(n = 4, r = 46): { x: number; y: number }[] {
  return Array.from({ length: n }, (_, i) => {
    const angle = Math.PI + (i * Math.PI) / (n - 1);
    return { x: Math.cos(angle) * r, y: Math.sin(angle) * r };
  });
}

export interface GestureDeps {
  call(cmd: string, args?: Record<string, unknown>): void;
  requestFrame(run: () => void): void;
  now(): number;
  toggleMenu(): void;
  closeMenu(): void;
}

const CLICK_SLOP = 5;
const TOGGLE_GAP_MS = 400;

/** Press, move, release and click on the ball: a click toggles the menu, a drag moves the window. */
export class BallGesture {
  private press: { x: number; y: number } | null = null;
  private dragged = false;
  private queued = false;
  private lastDelta: { dx: number; dy: number } | null = null;
  private lastToggle = 0;

  constructor(private readonly deps: GestureDeps) {}

  down(x: number, y: number): void {
    this.press = { x, y };
    this.dragged = false;
    this.deps.call("floating_ball_drag_begin");
  }

  move(x: number, y: number, buttons: number): void {
    if (!this.press) return;
    if (buttons === 0) {
      // Released outside the window: no drag end follows.
      this.press = null;
      return;
    }
    const dx = x - this.press.x;
    const dy = y - this.press.y;
    if (!this.dragged) {
      if (Math.abs(dx) <= CLICK_SLOP && Math.abs(dy) <= CLICK_SLOP) return;
      this.dragged = true;
      this.deps.closeMenu();
    }
    this.lastDelta = { dx, dy };
    if (this.queued) return;
    this.queued = true;
    this.deps.requestFrame(() => {
      this.queued = false;
      if (this.lastDelta) this.deps.call("floating_ball_drag_to", { ...this.lastDelta });
    });
  }

  up(): void {
    if (this.press && this.dragged) this.deps.call("floating_ball_drag_end");
    this.press = null;
  }

  click(): void {
    if (this.dragged) return;
    const now = this.deps.now();
    if (this.lastToggle !== 0 && now - this.lastToggle < TOGGLE_GAP_MS) return;
    this.lastToggle = now;
    this.deps.toggleMenu();
  }
}
