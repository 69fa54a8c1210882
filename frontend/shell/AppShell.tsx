"use client";

import type { ReactNode } from "react";
import { installConsoleForwarding } from "@/lib/frame/console-forward";
import { Toaster } from "@/lib/ui/toaster";
import { FrameServices } from "./FrameServices";
import { RouteErrorBoundary } from "./RouteErrorBoundary";
import { StatusBar } from "./StatusBar";
import { TitleBar } from "./TitleBar";
import { TopBanners } from "./TopBanners";
import { WelcomeDialog } from "./WelcomeDialog";

// Console output of every page is forwarded from the moment the shared code loads.
installConsoleForwarding();

/** The frame around every page of the main window. */
export function AppShell({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-full flex-col border border-border">
      <TitleBar />
      <TopBanners />
      <main className="min-h-0 flex-1">
        <RouteErrorBoundary>{children}</RouteErrorBoundary>
      </main>
      <StatusBar />
      <FrameServices />
      <WelcomeDialog />
      <Toaster />
    </div>
  );
}
