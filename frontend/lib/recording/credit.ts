// How much live recognition a balance buys at a per-second price.
import { fill, type Texts } from "@/lib/i18n";

const twoDecimals = (n: number) => String(Number(n.toFixed(2)));

export function secondsLeft(balance: number, pricePerSecond: number): number {
  if (!Number.isFinite(balance) || !Number.isFinite(pricePerSecond) || pricePerSecond <= 0 || balance < 120 * pricePerSecond) return 0;
  return 60 * Math.floor(balance / (60 * pricePerSecond));
}

export function durationText(s: number, t: Texts): string {
  if (s <= 0) return fill(t.recDurSec, { s: 0 });
  if (s < 120) return fill(t.recDurSec, { s: Math.floor(s) });
  const m = Math.floor(s / 60);
  return m < 60 ? fill(t.recDurMin, { m }) : fill(t.recDurHourMin, { h: Math.floor(m / 60), m: m % 60 });
}

/** The estimate line, or null when nothing is shown (unknown model, free, or not per second). */
export function creditEstimate(
  balance: number,
  model: { price?: number; price_unit?: string } | undefined,
  t: Texts,
): { tooLow: boolean; text: string } | null {
  if (!model) return null;
  const p = model.price ?? 0;
  if (!Number.isFinite(p) || p <= 0 || (model.price_unit !== undefined && model.price_unit !== "second")) return null;
  const s = secondsLeft(balance, p);
  if (s === 0) return { tooLow: true, text: fill(t.recCreditTooLow, { min: twoDecimals(120 * p) }) };
  return { tooLow: false, text: fill(t.recCreditEstimate, { credits: twoDecimals(balance), duration: durationText(s, t) }) };
}
