"use client";

import Link from "next/link";
import { AlertTriangle } from "lucide-react";
import { lazy, Suspense, useEffect, useState } from "react";
import { app_version, hasShell } from "@/lib/bridge";
import { stopReasonText } from "@/lib/frame/notices";
import { useT } from "@/lib/i18n";
import { recordingStore } from "@/lib/recording/store";
import { formatElapsed } from "@/lib/recording/transcript";
import { useStore } from "@/lib/store";
import { useAfterFirstPaint } from "@/lib/frame/first-paint";

// Announcements come from the network: their code and their read wait until the first view is on screen.
const AnnouncementTicker = lazy(() => import("./AnnouncementTicker").then((m) => ({ default: m.AnnouncementTicker })));

export function StatusBar() {
  const t = useT();
  const [version, setVersion] = useState<string | null>(null);
  const isRecording = useStore(recordingStore, (s) => s.isRecording);
  const duration = useStore(recordingStore, (s) => s.recordingDuration);
  const reason = useStore(recordingStore, (s) => s.asrStopReason);
  const isPaused = useStore(recordingStore, (s) => s.isPaused);
  const isSaving = useStore(recordingStore, (s) => s.isProcessing);
  const painted = useAfterFirstPaint();
  useEffect(() => {
    if (!hasShell()) return;
    app_version().then((v) => setVersion(String(v)), () => {});
  }, []);
  return (
    <footer className="flex h-8 shrink-0 select-none items-center gap-3 border-t border-border/60 bg-card px-4 text-xs">
      {painted ? (
        <Suspense fallback={<EmptyTicker />}>
          <AnnouncementTicker />
        </Suspense>
      ) : (
        <EmptyTicker />
      )}
      {isRecording &&
        (reason && !isSaving ? (
          <Link href="/" title={stopReasonText(reason, t)} className="inline-flex items-center gap-1.5 rounded-full bg-amber-100 px-2 py-0.5 text-amber-700">
            <AlertTriangle className="h-3 w-3" />
            <span className="truncate">{stopReasonText(reason, t)}</span>
          </Link>
        ) : (
          <Link href="/" title={t.recBackToLive} className="inline-flex items-center gap-1.5 rounded-full bg-red-50 px-2 py-0.5 text-red-600" data-testid="live-pill">
            <span className="sh-rec-dot !h-1.5 !w-1.5" />
            <span className="font-mono tabular-nums">{formatElapsed(duration)}</span>
            <span>{isSaving ? t.recStopSaving : isPaused ? t.recPaused : t.recLiveTranscribing}</span>
          </Link>
        ))}
      {version && <span className="font-mono text-[11px] text-muted-foreground">v{version}</span>}
    </footer>
  );
}

/** What the ticker draws without announcements: it keeps the status bar's layout meanwhile. */
function EmptyTicker() {
  return <div className="flex min-w-0 flex-1 items-center gap-1 text-[10px] text-muted-foreground" data-testid="announcement-ticker" />;
}
