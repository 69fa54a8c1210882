"use client";

import { memo, useRef } from "react";

/** Text pieces in order; each holds what one update added. */
export interface Pieces {
  text: string;
  pieces: string[];
}

// Past this many pieces they fold into one again: the page keeps few nodes, at the price of
// one full layout every MAX_PIECES updates.
export const MAX_PIECES = 64;

/**
 * The pieces for `next`: when it only adds to the previous text, the old pieces stay as they
 * are and the addition becomes a new piece; anything else starts again from one piece.
 */
export function nextPieces(previous: Pieces, next: string): Pieces {
  if (next === previous.text) return previous;
  if (previous.text === "" || !next.startsWith(previous.text) || previous.pieces.length >= MAX_PIECES)
    return { text: next, pieces: next === "" ? [] : [next] };
  return { text: next, pieces: [...previous.pieces, next.slice(previous.text.length)] };
}

const Piece = memo(function Piece({ text }: { text: string }) {
  return <span>{text}</span>;
});

/**
 * Text that grows while it streams in. Each addition is a node of its own after the ones
 * already shown, so the engine lays out and shapes only the new end instead of the whole text
 * on every frame; what the text reads (and copies) as is unchanged.
 */
export function StreamedText({ text }: { text: string }) {
  const state = useRef<Pieces>({ text: "", pieces: [] });
  state.current = nextPieces(state.current, text);
  // The key is the piece's place: pieces before the end never change while the text grows.
  return <>{state.current.pieces.map((p, i) => <Piece key={i} text={p} />)}</>;
}
