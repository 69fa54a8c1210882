"use client";

import { openSoundSettings } from "@/lib/frame/sound-settings";
import { useEffect, useState } from "react";
import { get_default_audio_devices, get_flow_pause_secs, set_flow_pause_secs } from "@/lib/bridge";
import { fill, useT } from "@/lib/i18n";
import { Button } from "@/lib/ui/button";
import { Input } from "@/lib/ui/input";
import { SectionCard } from "@/lib/ui/section-card";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/lib/ui/select";

const PAUSE_OPTIONS = [5, 10, 20];

export function AudioSection() {
  const t = useT();
  const [devices, setDevices] = useState<{ microphone: string | null; speaker: string | null }>({ microphone: null, speaker: null });
  const [pause, setPause] = useState<number | null>(null);

  useEffect(() => {
    void get_default_audio_devices<{ microphone?: string | null; speaker?: string | null } | null>().then(
      (d) => setDevices({ microphone: d?.microphone ?? null, speaker: d?.speaker ?? null }),
      () => {},
    );
    void get_flow_pause_secs<number>().then((v) => { if (typeof v === "number") setPause(v); }, () => {});
  }, []);

  const choosePause = async (secs: number) => {
    const before = pause;
    setPause(secs);
    try {
      await set_flow_pause_secs(secs);
    } catch {
      setPause(before);
    }
  };

  return (
    <SectionCard title={t.setAudio}>
      <div className="space-y-4">
        <div className="grid grid-cols-2 gap-3">
          <label className="space-y-1 text-sm">
            <span className="font-medium">{t.setMicrophone}</span>
            <Input readOnly value={devices.microphone ?? t.setNoDevice} />
          </label>
          <label className="space-y-1 text-sm">
            <span className="font-medium">{t.setSystemAudio}</span>
            <Input readOnly value={devices.speaker ?? t.setNoDevice} />
          </label>
        </div>
        <div className="flex flex-wrap items-center gap-3">
          <Button variant="outline" onClick={openSoundSettings}>{t.setOpenSoundSettings}</Button>
          <p className="min-w-0 flex-1 text-xs text-muted-foreground">{t.setDeviceHint}</p>
        </div>
        <div className="flex items-center justify-between gap-3">
          <div className="min-w-0">
            <div className="text-sm font-medium">{t.flowPauseLabel}</div>
            <p className="text-xs text-muted-foreground">{t.flowPauseDesc}</p>
          </div>
          <Select value={pause === null ? undefined : String(pause)} onValueChange={(v) => void choosePause(Number(v))}>
            <SelectTrigger className="w-auto min-w-28 shrink-0" aria-label={t.flowPauseLabel}>
              <SelectValue placeholder={t.comLoading} />
            </SelectTrigger>
            <SelectContent>
              {PAUSE_OPTIONS.map((n) => (
                <SelectItem key={n} value={String(n)}>{fill(t.flowPauseSecsOption, { n })}</SelectItem>
              ))}
            </SelectContent>
          </Select>
        </div>
      </div>
    </SectionCard>
  );
}
