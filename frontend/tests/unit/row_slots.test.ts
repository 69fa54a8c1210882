// Which element shows which row of the history list (lib/history/row-slots.ts).
import { describe, expect, it } from "vitest";
import { assignRowSlots, type DrawnRow } from "@/lib/history/row-slots";

const rows = (ids: string[], slots: number[]): DrawnRow[] => ids.map((id, i) => ({ id, slot: slots[i] }));
const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `r${from + i}`);

/**
 * What React's keyed reconciliation moves when the children go from `before` to `after`: an
 * element whose earlier place lies before that of an element already left in place is moved.
 */
function movedSlots(before: DrawnRow[], after: DrawnRow[]): number[] {
  const place = new Map(before.map((r, i) => [r.slot, i]));
  let lastPlaced = 0;
  const moved: number[] = [];
  for (const r of after) {
    const at = place.get(r.slot);
    if (at === undefined) continue;
    if (at < lastPlaced) moved.push(r.slot);
    else lastPlaced = at;
  }
  return moved;
}

/** New elements are numbered from 100 on. */
function counter() {
  let next = 100;
  return () => next++;
}

describe("history row elements", () => {
  it.each([
    // A jump: every element shows another row, none moves.
    ["jump", range(0, 5), range(500, 505), [0, 1, 2, 3, 4]],
    // Down a little: the rows that left at the top give their elements to the new bottom rows.
    ["down", range(0, 5), range(2, 7), [2, 3, 4, 0, 1]],
    // Up a little: the elements that left are below the rows that stay, so the new top rows get
    // new ones rather than move the rows that stay.
    ["up", range(2, 7), range(0, 5), [100, 101, 0, 1, 2]],
    // A row kept elsewhere (the focused one) and a jump past it: the elements that left stand
    // after it, so the new rows before it get new ones and it stays put.
    ["past a kept row", ["r50", ...range(100, 103)], [...range(10, 13), "r50"], [100, 101, 102, 0]],
    // A jump on the same side of it reuses the others' elements.
    ["beside a kept row", [...range(100, 103), "r900"], [...range(10, 13), "r900"], [0, 1, 2, 3]],
  ])("%s", (_, before, after, slots) => {
    const was = rows(before, before.map((_, i) => i));
    const now = assignRowSlots(was, after, counter());
    expect(now.map((r) => r.id)).toEqual(after);
    expect(now.map((r) => r.slot)).toEqual(slots);
  });

  it("keeps each staying row's element and never has React move one, whatever changes", () => {
    // A small fixed generator: the same cases on every run.
    let seed = 7;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const newSlot = counter();
    let drawn = assignRowSlots([], range(0, 8), newSlot);
    for (let step = 0; step < 2000; step++) {
      // A window anywhere in a list of 60, with up to two kept rows anywhere else.
      const from = rand(55);
      const ids = new Set(range(from, from + 1 + rand(6)));
      for (let k = rand(3); k > 0; k--) ids.add(`r${rand(60)}`);
      const next = [...ids].sort((a, b) => Number(a.slice(1)) - Number(b.slice(1)));
      const now = assignRowSlots(drawn, next, newSlot);
      const before = new Map(drawn.map((r) => [r.id, r.slot]));
      const staying = now.filter((r) => before.has(r.id));
      for (const r of staying) expect(r.slot).toBe(before.get(r.id));
      expect(new Set(now.map((r) => r.slot)).size).toBe(now.length);
      const moved = new Set(movedSlots(drawn, now));
      expect(staying.filter((r) => moved.has(r.slot))).toEqual([]);
      drawn = now;
    }
  });
});
