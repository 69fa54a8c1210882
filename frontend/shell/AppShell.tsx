"use client";

import { lazy, Suspense, type ReactNode } from "react";
import { installConsoleForwarding } from "@/lib/frame/console-forward";
import { useAfterFirstPaint } from "@/lib/frame/first-paint";
import { Toaster } from "@/lib/ui/toaster";
import { FrameServices } from "./FrameServices";
import { RouteErrorBoundary } from "./RouteErrorBoundary";
import { StatusBar } from "./StatusBar";
import { TitleBar } from "./TitleBar";
import { WelcomeDialogHost } from "./WelcomeDialogHost";

// Console output of every page is forwarded from the moment the shared code loads.
installConsoleForwarding();

// The banners show nothing until the network has answered: their code and their reads wait
// until the first view is on screen.
const TopBanners = lazy(() => import("./TopBanners").then((m) => ({ default: m.TopBanners })));

/** The frame around every page of the main window. */
export function AppShell({ children }: { children: ReactNode }) {
  const painted = useAfterFirstPaint();
  return (
    <div className="flex h-full flex-col border border-border">
      <TitleBar />
      {painted && (
        <Suspense fallback={null}>
          <TopBanners />
        </Suspense>
      )}
      <main className="min-h-0 flex-1">
        <RouteErrorBoundary>{children}</RouteErrorBoundary>
      </main>
      <StatusBar />
      <FrameServices />
      <WelcomeDialogHost />
      <Toaster />
    </div>
  );
}
