// Level bars and the spectrum's peak hold.

/** Percent of a level bar filled for an RMS level. */
export function levelFill(level: number): number {
  return 100 * Math.min(1, 1.5 * Math.sqrt(Math.max(0, level)));
}

/** The new peak-hold list: a band rises at once and falls by 14 % per payload. */
export function holdPeaks(held: readonly number[], bands: readonly number[]): number[] {
  return bands.map((v, i) => (v > (held[i] ?? 0) ? v : 0.86 * (held[i] ?? 0)));
}

/** Segments lit in a bar of k segments for a band value. */
export function litSegments(value: number | undefined, k: number): number {
  const v = Math.min(1, Math.max(0, value ?? 0));
  return Math.max(v > 0.02 ? 1 : 0, Math.round(v * k));
}

export interface LevelEntry {
  device_type?: string;
  rms_level?: number;
  peak_level?: number;
  is_active?: boolean;
  spectrum?: number[];
}
