// The overlay's subtitle style: what local storage may hold, and the window height it needs.

export const STYLE_KEY = "subtitle_overlay_style";

export type FontFamilyKey = "default" | "heiti" | "songti" | "kaiti" | "arial" | "mono";

export interface OverlayStyle {
  fontSize: number;
  fontFamily: FontFamilyKey;
  bgOpacity: number;
  lines: number;
}

export const DEFAULT_STYLE: OverlayStyle = { fontSize: 14, fontFamily: "default", bgOpacity: 78, lines: 5 };

export const LINE_CHOICES = [3, 5, 8, 12] as const;

export const FONT_FAMILIES: ReadonlyArray<{ key: FontFamilyKey; css: string }> = [
  { key: "default", css: 'system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Microsoft YaHei", sans-serif' },
  { key: "heiti", css: '"PingFang SC", "Microsoft YaHei", "SimHei", sans-serif' },
  { key: "songti", css: '"Songti SC", "SimSun", serif' },
  { key: "kaiti", css: '"Kaiti SC", "KaiTi", "STKaiti", serif' },
  { key: "arial", css: 'Arial, "Helvetica Neue", sans-serif' },
  { key: "mono", css: '"SF Mono", "Courier New", monospace' },
];

function clampedNumber(value: unknown, fallback: number, min: number, max: number): number {
  const n = Number(value);
  const picked = n === 0 || Number.isNaN(n) ? fallback : n;
  return Math.min(max, Math.max(min, picked));
}

/** The style a stored text stands for; anything unreadable falls back to the defaults. */
export function parseStyle(raw: string | null): OverlayStyle {
  let stored: Record<string, unknown> = {};
  try {
    const parsed: unknown = raw === null ? null : JSON.parse(raw);
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) stored = parsed as Record<string, unknown>;
    else return { ...DEFAULT_STYLE };
  } catch {
    return { ...DEFAULT_STYLE };
  }
  const family = stored.fontFamily;
  const lines = Number(stored.lines);
  return {
    fontSize: clampedNumber(stored.fontSize, DEFAULT_STYLE.fontSize, 12, 28),
    fontFamily: FONT_FAMILIES.some((f) => f.key === family) ? (family as FontFamilyKey) : "default",
    bgOpacity: clampedNumber(stored.bgOpacity, DEFAULT_STYLE.bgOpacity, 30, 100),
    lines: (LINE_CHOICES as readonly number[]).includes(lines) ? lines : DEFAULT_STYLE.lines,
  };
}

export const translationSize = (fontSize: number): number => Math.max(10, fontSize - 2);

// Root padding twice, the title strip, the list's padding and the border.
const FRAME = 6 * 2 + 24 + 12 + 14 + 2;

/** The window height for `lines` subtitle lines, in the exact double arithmetic the layout uses. */
export function overlayHeight(size: number, trSize: number, withTranslation: boolean, lines: number): number {
  const perLine = size * 1.6 + (withTranslation ? trSize * 1.55 + 3 : 0) + 10;
  return Math.ceil(FRAME + perLine * lines);
}

/** True once a press has moved more than 4 px in either direction. */
export function dragBegins(press: { x: number; y: number }, at: { x: number; y: number }): boolean {
  return Math.abs(at.x - press.x) > 4 || Math.abs(at.y - press.y) > 4;
}

/** True when the list is scrolled to within 24 px of its end. */
export function atBottom(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight < 24;
}
