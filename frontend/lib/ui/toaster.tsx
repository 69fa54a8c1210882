"use client";

import { Toaster as Sonner } from "sonner";

export { toast } from "sonner";

/** The one toast area of the main window, at the bottom centre. */
export function Toaster() {
  return <Sonner position="bottom-center" richColors closeButton visibleToasts={3} gap={14} duration={4000} />;
}
