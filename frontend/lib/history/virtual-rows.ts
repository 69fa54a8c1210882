// The arithmetic of a list that draws only the rows in view: where each row starts, which rows
// a stretch of the list covers, and the heights the drawn rows reported.

/** Start of every row and, last, the list's whole height: n + 1 values. */
export function rowOffsets(heights: Float64Array): Float64Array {
  const out = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i++) out[i + 1] = out[i] + heights[i];
  return out;
}

/** The row that holds the point `y` (0 above the list, the row count below it). */
export function firstRowAt(offsets: Float64Array, y: number): number {
  const n = offsets.length - 1;
  if (n <= 0 || y < 0) return 0;
  let lo = 0;
  let hi = n;
  // The last row whose start is at or above y.
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return Math.min(lo, n);
}

/** Rows [from, to) that meet the stretch from `top` to `bottom`. */
export function visibleWindow(offsets: Float64Array, top: number, bottom: number): [number, number] {
  const n = offsets.length - 1;
  if (n <= 0 || bottom < 0 || top >= offsets[n]) {
    // Nothing of the list is in the stretch: still one row at the nearer end, so the list
    // never draws empty while its scroller catches up.
    const at = n <= 0 ? 0 : bottom < 0 ? 0 : n - 1;
    return [at, Math.min(n, at + (n > 0 ? 1 : 0))];
  }
  const from = firstRowAt(offsets, Math.max(top, 0));
  let to = firstRowAt(offsets, bottom) + 1;
  if (to > n) to = n;
  return [from, Math.max(to, from + 1)];
}

/** Takes the drawn rows' heights; true when any changed. A row drawn 0 high (hidden) is left. */
export function updateHeights(heights: Float64Array, drawn: ReadonlyArray<readonly [number, number]>): boolean {
  let changed = false;
  for (const [index, height] of drawn) {
    if (index < 0 || index >= heights.length || !(height > 0)) continue;
    if (Math.abs(heights[index] - height) > 0.5) {
      heights[index] = height;
      changed = true;
    }
  }
  return changed;
}
