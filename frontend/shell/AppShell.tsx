import type { ReactNode } from "react";
import { TitleBar } from "./TitleBar";

/** The frame around every page of the main window. */
export function AppShell({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-full flex-col border border-border">
      <TitleBar />
      <main className="min-h-0 flex-1">{children}</main>
    </div>
  );
}
