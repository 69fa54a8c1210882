// Which element shows which row of a list that draws only the rows in view. A jump while
// scrolling brings a whole screenful of new rows; giving them the elements of the rows that left
// changes text and position in place, where new elements would cost the frame their script,
// style, layout and paint again.

/** A drawn row: the item it shows and the element (slot, the element's key) that shows it. */
export interface DrawnRow {
  id: string;
  slot: number;
}

/**
 * The element for each row now drawn (`ids`, in document order), given the rows drawn before, in
 * their document order. A row still drawn keeps its element. A row coming into view takes the
 * element of a row that left, when the rows still drawn can then stay where they are in the
 * document: React moves an element whose earlier place lies before that of an element already
 * placed, and a moved element loses the focus it holds. Otherwise it gets a new element from
 * `newSlot`.
 */
export function assignRowSlots(previous: readonly DrawnRow[], ids: readonly string[], newSlot: () => number): DrawnRow[] {
  const before = new Map<string, number>();
  previous.forEach((row, at) => before.set(row.id, at));
  const drawn = new Set(ids);
  const free: number[] = [];  // the places of the rows that left, in document order
  previous.forEach((row, at) => {
    if (!drawn.has(row.id)) free.push(at);
  });
  // For each row, the earlier place of the next row after it that stays.
  const nextStaying = new Array<number>(ids.length);
  let after = Infinity;
  for (let i = ids.length - 1; i >= 0; i--) {
    nextStaying[i] = after;
    const at = before.get(ids[i]);
    if (at !== undefined) after = at;
  }
  const taken = new Set<number>();
  let lastPlaced = -1;  // as React counts: the latest earlier place of an element left in place
  const out: DrawnRow[] = [];
  ids.forEach((id, i) => {
    const at = before.get(id);
    if (at !== undefined) {
      out.push({ id, slot: previous[at].slot });
      lastPlaced = Math.max(lastPlaced, at);
      return;
    }
    // An element from between the last one placed and the next row that stays is left in place;
    // after the last row that stays, any element will do (moving it moves nothing that stays).
    let pick = free.find((p) => !taken.has(p) && p > lastPlaced && p < nextStaying[i]);
    if (pick === undefined && nextStaying[i] === Infinity) pick = free.find((p) => !taken.has(p));
    if (pick === undefined) {
      out.push({ id, slot: newSlot() });
      return;
    }
    taken.add(pick);
    lastPlaced = Math.max(lastPlaced, pick);
    out.push({ id, slot: previous[pick].slot });
  });
  return out;
}
