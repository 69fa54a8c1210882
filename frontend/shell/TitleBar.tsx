"use client";

import type { MouseEvent } from "react";
import { hasShell, window_start_dragging } from "@/lib/bridge";
import { ClearButton } from "./ClearButton";
import { NavLinks } from "./NavLinks";
import { ProductMark } from "./ProductMark";
import { WindowButtons } from "./WindowButtons";

// Pressing the primary button on an element marked as drag region moves the window.
function startDrag(event: MouseEvent<HTMLElement>) {
  if (event.button !== 0 || !hasShell()) return;
  const target = event.target as HTMLElement;
  if (!target.hasAttribute("data-ql-drag-region")) return;
  window_start_dragging().catch(() => {});
}

export function TitleBar() {
  return (
    <header
      data-ql-drag-region
      onMouseDown={startDrag}
      className="flex h-12 shrink-0 select-none items-center justify-between border-b border-border/60 bg-card/95 pl-4"
    >
      <div data-ql-drag-region className="flex items-center gap-4">
        <div data-ql-drag-region className="flex items-center gap-2">
          <ProductMark />
          <span data-ql-drag-region className="text-sm font-semibold">Quorumlane</span>
        </div>
        <NavLinks />
      </div>
      <div data-ql-drag-region className="flex items-center">
        <ClearButton />
        <WindowButtons />
      </div>
    </header>
  );
}
