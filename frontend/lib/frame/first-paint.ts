// The moment the first view is on screen: the document has loaded and a frame has been drawn
// since. Work that view does not show (dialogs that are closed at start, banners that wait for
// the network) waits for it, so it competes neither with the start-up scripts nor that paint.
"use client";

import { useEffect, useState } from "react";

// A window that is not drawn (hidden at start) produces no animation frames; the work must
// not wait for it for ever.
const FRAME_WAIT_LIMIT_MS = 500;

let painted: Promise<void> | null = null;

export function afterFirstPaint(): Promise<void> {
  painted ??= new Promise<void>((resolve) => {
    const drawn = () => {
      const limit = setTimeout(resolve, FRAME_WAIT_LIMIT_MS);
      requestAnimationFrame(() => {
        // A timer set inside the frame callback runs once that frame has been drawn.
        setTimeout(() => {
          clearTimeout(limit);
          resolve();
        }, 0);
      });
    };
    if (document.readyState === "complete") drawn();
    else window.addEventListener("load", drawn, { once: true });
  });
  return painted;
}

/** False until the first view is on screen, then true for good. */
export function useAfterFirstPaint(): boolean {
  const [done, setDone] = useState(false);
  useEffect(() => {
    let live = true;
    void afterFirstPaint().then(() => live && setDone(true));
    return () => {
      live = false;
    };
  }, []);
  return done;
}
