"use client";

import { useLayoutEffect, useRef } from "react";

/** What `next` adds to the text shown, or null when it does not only add to it. */
export function addedText(shown: string, next: string): string | null {
  return shown !== "" && next.startsWith(shown) ? next.slice(shown.length) : null;
}

/**
 * Text that grows while it streams in. An addition is appended to the one text node shown, so
 * the engine keeps the shaping of what it already shows instead of shaping the whole text again
 * on every frame; any other change replaces the text. What it reads (and copies) as is the text.
 */
export function StreamedText({ text }: { text: string }) {
  const box = useRef<HTMLSpanElement>(null);
  const shown = useRef("");
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const added = addedText(shown.current, text);
    if (added !== null && el.firstChild instanceof Text) el.firstChild.appendData(added);
    else el.textContent = text;
    shown.current = text;
  }, [text]);
  return <span ref={box} />;
}
