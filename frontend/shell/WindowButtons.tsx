"use client";

import { useEffect, useLayoutEffect, useState } from "react";
import { Copy, Minus, Square, X } from "lucide-react";
import {
  hasShell,
  on_window_resized,
  window_close,
  window_is_maximized,
  window_minimize,
  window_toggle_maximize,
} from "@/lib/bridge";
import { useT } from "@/lib/i18n";

const ignore = () => {};

/** Minimise, maximise or restore, and close. Failures of the shell operations are ignored. */
export function WindowButtons() {
  const t = useT();
  const [maximized, setMaximized] = useState(false);

  // From here on the buttons' own handlers answer; the page's head script stops taking presses.
  useLayoutEffect(() => {
    (window as Window & { __qlWindowButtons?: boolean }).__qlWindowButtons = true;
  }, []);

  useEffect(() => {
    if (!hasShell()) return;
    let gone = false;
    let unlisten: (() => void) | undefined;
    const refresh = () => {
      window_is_maximized().then((m) => !gone && setMaximized(m), ignore);
    };
    refresh();
    on_window_resized(refresh).then((u) => {
      if (gone) u();
      else unlisten = u;
    }, ignore);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const button = "inline-flex h-12 w-11 items-center justify-center text-muted-foreground";
  // Above every dialog's backdrop and outside its pointer lock: the window can always be
  // minimised, maximised and closed.
  return (
    <div className="pointer-events-auto relative z-[60] flex items-center" data-ql-window-controls>
      <button type="button" title={t.winMinimize} className={`${button} hover:bg-accent`}
        onClick={() => window_minimize().catch(ignore)}>
        <Minus className="h-4 w-4" aria-hidden="true" />
      </button>
      <button type="button" title={maximized ? t.winRestore : t.winMaximize} className={`${button} hover:bg-accent`}
        onClick={() => window_toggle_maximize().catch(ignore)}>
        {maximized ? <Copy className="h-3.5 w-3.5" aria-hidden="true" /> : <Square className="h-3.5 w-3.5" aria-hidden="true" />}
      </button>
      <button type="button" title={t.winClose} data-ql-window-close className={`${button} hover:bg-destructive hover:text-white`}
        onClick={() => window_close().catch(ignore)}>
        <X className="h-4 w-4" aria-hidden="true" />
      </button>
    </div>
  );
}
