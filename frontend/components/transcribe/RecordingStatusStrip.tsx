"use client";

import { MicOff } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { api_get_settings, api_save_setting, get_remote_enabled, set_mic_mute } from "@/lib/bridge";
import { useT } from "@/lib/i18n";
import { levelFill } from "@/lib/recording/levels";
import { FramePainter, paintSpectrum, samePicture, spectrumPicture, type SpectrumPicture } from "@/lib/recording/spectrum";
import { isInstalledLocal, recordingActions as a, recordingStore } from "@/lib/recording/store";
import { isRemoteModel } from "@/lib/recording/recorder";
import { formatElapsed } from "@/lib/recording/transcript";
import { useShownStore } from "@/lib/frame/page-shown";
import { useStore } from "@/lib/store";
import { IntentLink } from "@/shell/IntentLink";
import { Badge } from "@/lib/ui/badge";

function LevelBar({ label, level, title, muted = false }: { label: string; level: number; title: string; muted?: boolean }) {
  return (
    <span className={`flex items-center gap-1 text-[11px] text-muted-foreground ${muted ? "opacity-60" : ""}`} title={title}>
      {label}
      <span className="relative h-5 w-1.5 overflow-hidden rounded-sm bg-muted">
        {muted ? (
          <span className="absolute inset-0 bg-[repeating-linear-gradient(45deg,#9ca3af_0,#9ca3af_2px,transparent_2px,transparent_4px)]" />
        ) : (
          // Scaled, not resized: a level change then repaints the bar without laying the strip out again.
          <span className="absolute inset-0 origin-bottom bg-primary" style={{ transform: `scaleY(${levelFill(level) / 100})` }} />
        )}
      </span>
      {muted && <MicOff className="h-3 w-3 text-destructive" />}
    </span>
  );
}

/** The two level bars: the only part of the strip that the level events redraw. */
function LevelBars() {
  const t = useT();
  const levels = useStore(recordingStore, (s) => s.audioLevels);
  const muted = useStore(recordingStore, (s) => s.isMicMuted);
  return (
    <>
      <LevelBar label={t.recSysShort} level={levels.system} title={t.recSysLevelTitle} />
      <LevelBar label={t.recMicShort} level={levels.mic} title={muted ? t.recMicMutedHint : t.recMicLevelTitle} muted={muted} />
    </>
  );
}

/**
 * Painted from the store's spectrum, without redrawing the page: on the display frame after the
 * spectrum or the box changes, and only when the pixels would differ.
 */
function Spectrum() {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    let shown: SpectrumPicture | null = null;
    const painter = new FramePainter(() => {
      const c = canvas.current;
      const ctx = c?.getContext("2d");
      if (!c || !ctx) return;
      const w = Math.round(c.clientWidth);
      const h = Math.round(c.clientHeight);
      if (w > 0 && (c.width !== w || c.height !== h)) {
        c.width = w;
        c.height = h;
        shown = null; // resizing cleared the canvas
      }
      const picture = spectrumPicture(c.width, c.height, recordingStore.getState().audioSpectrum);
      if (shown && samePicture(shown, picture)) return;
      paintSpectrum(ctx, picture);
      shown = picture;
    });
    let spectrum = recordingStore.getState().audioSpectrum;
    const unsubscribe = recordingStore.subscribe(() => {
      const next = recordingStore.getState().audioSpectrum;
      if (next === spectrum) return;
      spectrum = next;
      painter.changed();
    });
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => painter.changed());
    if (canvas.current) resize?.observe(canvas.current);
    painter.changed();
    return () => {
      unsubscribe();
      resize?.disconnect();
      painter.stop();
    };
  }, []);
  return <canvas ref={canvas} className="ml-auto h-8 min-w-[100px] max-w-[380px] flex-1 rounded border" />;
}

export function RecordingStatusStrip() {
  const t = useT();
  const isRecording = useStore(recordingStore, (s) => s.isRecording);
  const isPaused = useStore(recordingStore, (s) => s.isPaused);
  // Ticks every second: a hidden page does not redraw it.
  const duration = useShownStore(recordingStore, (s) => s.recordingDuration);
  const muted = useStore(recordingStore, (s) => s.isMicMuted);
  const models = useStore(recordingStore, (s) => s.models);
  const selected = useStore(recordingStore, (s) => s.selectedModel);
  const [hintHidden, setHintHidden] = useState(false);
  const [remoteOn, setRemoteOn] = useState(false);
  // A remote model recognises without any local one: the missing-model note is not for it.
  const remoteChosen = remoteOn && isRemoteModel(selected);

  useEffect(() => {
    get_remote_enabled<boolean>().then((v) => setRemoteOn(v === true), () => setRemoteOn(false));
  }, []);

  useEffect(() => {
    api_get_settings<Record<string, unknown>>().then((s) => {
      const v = s?.["recorder.micHintDismissed"];
      if (v !== undefined && v !== null && v !== "") setHintHidden(true);
    }, () => {});
  }, []);

  if (!isRecording) {
    return (
      <div className="min-w-0 flex-1 text-sm text-muted-foreground">
        <p>{t.recSourceHint}</p>
        {!remoteChosen && !models.some(isInstalledLocal) && (
          <div data-testid="no-model-note" className="mt-2 rounded-md border border-amber-300 bg-amber-50 p-2 text-amber-800">
            <div className="font-medium">{t.recNoModelTitle}</div>
            <div>{t.recNoModelPre} <IntentLink href="/settings/" className="underline">{t.recNoModelLink}</IntentLink> {t.recNoModelPost}</div>
          </div>
        )}
      </div>
    );
  }
  const unmute = () => {
    a.setMicMuted(false);
    set_mic_mute(false).catch(() => a.setMicMuted(true));
  };
  return (
    <div className="flex h-8 min-w-0 flex-1 items-center gap-3" data-testid="status-strip">
      <span className="sh-rec-dot text-primary" />
      <span className="font-mono text-xl font-semibold tabular-nums">{formatElapsed(duration)}</span>
      {isPaused && <Badge variant="warning">{t.recPaused}</Badge>}
      <LevelBars />
      {muted && !hintHidden && (
        <span className="flex items-center gap-1 text-xs">
          <button type="button" className="line-clamp-2 max-w-[180px] text-left text-destructive" onClick={unmute}>{t.recMicMutedHint}</button>
          <button type="button" className="text-muted-foreground underline" onClick={() => {
            setHintHidden(true);
            api_save_setting("recorder.micHintDismissed", "true").catch(() => {});
          }}>{t.recMicMutedHintDismiss}</button>
        </span>
      )}
      <Spectrum />
    </div>
  );
}
