import { describe, expect, it } from "vitest";
import { CHUNK_LINES, chunkGroups, drawnChunks, TAIL_LINES } from "@/components/transcribe/transcript-chunks";
import { lineFromPayload } from "@/lib/recording/store";
import { groupLines } from "@/lib/recording/transcript";

// `count` lines: paragraphs of `paragraph` lines (0: lines of their own).
const linesOf = (count: number, paragraph: number) =>
  Array.from({ length: count }, (_, i) =>
    lineFromPayload({ text: `line ${i + 1}`, sequence_id: i + 1, ...(paragraph > 0 ? { paragraph_id: `P${Math.floor(i / paragraph)}` } : {}) }, 1000),
  );

describe("live transcript chunks", () => {
  it("holds whole groups, every line once, and keeps unchanged chunks as they were", () => {
    for (const paragraph of [0, 7, 120]) {
      const lines = linesOf(500, paragraph);
      const chunks = chunkGroups(groupLines(lines));
      expect(chunks.flatMap((c) => c.groups.flatMap((g) => g.lines))).toEqual(lines);
      for (const chunk of chunks.slice(0, -1)) expect(chunk.lines).toBeGreaterThanOrEqual(CHUNK_LINES);
      expect(chunks.every((c) => c.lines === c.groups.reduce((n, g) => n + g.lines.length, 0))).toBe(true);

      // A line more: the chunks before the last stay the same objects.
      const more = [...lines, ...linesOf(501, paragraph).slice(500)];
      const next = chunkGroups(groupLines(more), chunks);
      expect(next.slice(0, chunks.length - 1)).toEqual(chunks.slice(0, -1));
      next.slice(0, chunks.length - 1).forEach((c, i) => expect(c).toBe(chunks[i]));
    }
  });

  it("draws the newest lines, those never measured and those near the view", () => {
    const chunks = chunkGroups(groupLines(linesOf(1000, 0)));
    expect(chunks).toHaveLength(1000 / CHUNK_LINES);
    const heights = new Map(chunks.map((c) => [c.key, 1000]));
    const tail = TAIL_LINES / CHUNK_LINES;
    const at = (top: number, height: number) => drawnChunks(chunks, heights, top, height).flatMap((d, i) => (d ? [i] : []));
    const newest = Array.from({ length: tail }, (_, i) => chunks.length - tail + i);
    // At the bottom: only the newest.
    expect(at(19000 - 600, 600)).toEqual(newest);
    // Scrolled to the top: the first chunk and what lies within a view's height of it.
    expect(at(0, 600)).toEqual([0, 1, ...newest]);
    expect(at(5200, 600)).toEqual([4, 5, 6, ...newest]);
    // A chunk never measured is drawn wherever it stands.
    heights.delete(chunks[9].key);
    expect(at(0, 600)).toContain(9);
  });
});
