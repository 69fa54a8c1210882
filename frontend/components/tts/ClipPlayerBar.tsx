"use client";

import { Download, Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { save_tts_audio } from "@/lib/bridge";
import { errorText } from "@/lib/frame/subscriptions";
import { fill, languageStore } from "@/lib/i18n";
import { base64ToBytes, clipDurationSeconds, formatClipDuration, type AudioClip } from "@/lib/tts/audio-clip";
import { Button } from "@/lib/ui/button";
import { cn } from "@/lib/ui/cn";
import { toast } from "@/lib/ui/toaster";

/**
 * The player of the last synthesised clip with its download button. A new clip starts playing;
 * `onPlayBlocked` hears when the web view refuses to start it.
 */
export function ClipPlayerBar({ clip, downloadText, savingText, savedTemplate, failedTitle, onPlayBlocked, labelClassName }: {
  clip: AudioClip;
  downloadText: string;
  savingText: string;
  savedTemplate: string;
  failedTitle: string;
  onPlayBlocked?: () => void;
  labelClassName?: string;
}) {
  const audio = useRef<HTMLAudioElement>(null);
  const [saving, setSaving] = useState(false);
  const busy = useRef(false);
  const [seconds, setSeconds] = useState<number | null>(null);

  useEffect(() => {
    audio.current?.play()?.catch(() => onPlayBlocked?.());
  }, [clip.url]); // eslint-disable-line react-hooks/exhaustive-deps

  // The length shown beside the player: the element's own once it knows it, else the clip's.
  useEffect(() => {
    let gone = false;
    setSeconds(null);
    const el = audio.current;
    const fromElement = () => {
      if (!gone && el && Number.isFinite(el.duration) && el.duration > 0) setSeconds(el.duration);
    };
    el?.addEventListener("durationchange", fromElement);
    el?.addEventListener("loadedmetadata", fromElement);
    void clipDurationSeconds(base64ToBytes(clip.base64)).then((s) => {
      if (!gone && s !== null) setSeconds((known) => known ?? s);
    });
    return () => {
      gone = true;
      el?.removeEventListener("durationchange", fromElement);
      el?.removeEventListener("loadedmetadata", fromElement);
    };
  }, [clip.url, clip.base64]);

  const download = async () => {
    if (busy.current) return;
    busy.current = true;
    setSaving(true);
    try {
      const path = await save_tts_audio<string | null>(clip.base64, clip.fileName, clip.mime, languageStore.getState().language);
      if (typeof path === "string" && path !== "") toast.success(fill(savedTemplate, { path }));
    } catch (e) {
      toast.error(failedTitle, { description: errorText(e) });
    } finally {
      busy.current = false;
      setSaving(false);
    }
  };

  return (
    <div data-testid="clip-player" className="flex flex-wrap items-center gap-3 rounded-lg border bg-muted/40 px-3 py-2">
      <span className={cn("truncate text-xs text-muted-foreground", labelClassName)} title={clip.label}>{clip.label}</span>
      <audio ref={audio} src={clip.url} controls className="h-9 min-w-0 flex-1" />
      {seconds !== null ? <span className="shrink-0 text-xs tabular-nums text-muted-foreground" data-testid="clip-duration">{formatClipDuration(seconds)}</span> : null}
      <Button variant="outline" size="sm" onClick={download} disabled={saving}>
        {saving ? <Loader2 className="animate-spin" /> : <Download />}
        {saving ? savingText : downloadText}
      </Button>
    </div>
  );
}
