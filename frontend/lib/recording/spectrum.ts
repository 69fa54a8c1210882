// The recording spectrum: bars of 4 px segments 1 px apart, bars 3 px apart, and the painting
// that follows the store's spectrum without redrawing on frames where nothing changed.
import { documentVisibility, type PageVisibility } from "@/lib/frame/page-shown";
import { litSegments } from "./levels";

const BAR_GAP = 3;
const SEGMENT_PITCH = 5;
const EMPTY_BANDS = 48;

/** Everything the pixels depend on: two equal pictures paint the same pixels. */
export interface SpectrumPicture {
  width: number;
  height: number;
  barWidth: number;
  segments: number;
  lit: number[];
}

export function spectrumPicture(width: number, height: number, spectrum: readonly number[]): SpectrumPicture {
  const n = spectrum.length || EMPTY_BANDS;
  const barWidth = Math.max(2, Math.floor((width - (n - 1) * BAR_GAP) / n));
  const segments = Math.max(1, Math.floor((height + 1) / SEGMENT_PITCH));
  const lit: number[] = [];
  for (let i = 0; i < n; i++) lit.push(litSegments(spectrum[i], segments));
  return { width, height, barWidth, segments, lit };
}

export function samePicture(a: SpectrumPicture, b: SpectrumPicture): boolean {
  return a.width === b.width && a.height === b.height && a.barWidth === b.barWidth && a.segments === b.segments
    && a.lit.length === b.lit.length && a.lit.every((v, i) => v === b.lit[i]);
}

type Painter2D = Pick<CanvasRenderingContext2D, "clearRect" | "fillRect" | "fillStyle">;

export function paintSpectrum(ctx: Painter2D, p: SpectrumPicture): void {
  ctx.clearRect(0, 0, p.width, p.height);
  const k = p.segments;
  for (let i = 0; i < p.lit.length; i++) {
    for (let j = 0; j < k; j++) {
      const top = p.height - (j + 1) * SEGMENT_PITCH + 1;
      if (top < 0) continue;
      const e = k === 1 ? 0 : j / (k - 1);
      ctx.fillStyle = j < p.lit[i] ? `hsla(0, ${78 + 22 * e}%, ${42 + 22.7 * e}%, 1)` : "hsla(0, 0%, 50%, 0.12)";
      ctx.fillRect(i * (p.barWidth + BAR_GAP), top, p.barWidth, SEGMENT_PITCH - 1);
    }
  }
}

export interface FrameClock {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

export const displayFrames: FrameClock = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};

/**
 * Paints on the display frame after a change, once however many changes that frame saw, and
 * never on frames without one. A change while the page is hidden asks for no frame: it is
 * painted on the first frame once the page is shown again.
 */
export class FramePainter {
  private pending: number | null = null;
  private stopped = false;
  private changedWhileHidden = false;
  private readonly stopWatching: () => void;

  constructor(
    private readonly paint: () => void,
    private readonly frames: FrameClock = displayFrames,
    private readonly visibility: PageVisibility = documentVisibility,
  ) {
    this.stopWatching = visibility.onChange(() => {
      if (!this.changedWhileHidden || !visibility.shown()) return;
      this.changedWhileHidden = false;
      this.changed();
    });
  }

  changed(): void {
    if (this.stopped || this.pending !== null) return;
    if (!this.visibility.shown()) {
      this.changedWhileHidden = true;
      return;
    }
    this.pending = this.frames.request(() => {
      this.pending = null;
      if (!this.stopped) this.paint();
    });
  }

  stop(): void {
    this.stopped = true;
    this.stopWatching();
    if (this.pending !== null) this.frames.cancel(this.pending);
    this.pending = null;
  }
}
