"use client";

import { useEffect, useState } from "react";
import { on_import_complete, on_import_error, on_import_progress, select_and_validate_audio_command, start_import_audio_command } from "@/lib/bridge";
import { Subscriptions } from "@/lib/frame/subscriptions";
import { importSelectFailureText } from "@/lib/history/import-failure";
import { fill, languageStore, nativeText, useT } from "@/lib/i18n";
import { Button } from "@/lib/ui/button";
import { toast } from "@/lib/ui/toaster";

export function ImportAudioButton({ onImported }: { onImported(meetingId: string): void }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);

  useEffect(() => {
    const subs = new Subscriptions();
    void subs.add(on_import_progress<{ progress_percentage?: number }>((p) => {
      if (typeof p?.progress_percentage === "number") setPercent(p.progress_percentage);
    }));
    void subs.add(on_import_complete<{ meeting_id?: string; title?: string }>((p) => {
      setBusy(false);
      setPercent(null);
      toast.success(fill(t.histImportDone, { title: String(p?.title ?? "") }));
      if (p?.meeting_id) onImported(p.meeting_id);
    }));
    void subs.add(on_import_error<{ error?: string }>((p) => {
      setBusy(false);
      setPercent(null);
      toast.error(fill(t.histImportFailed, { error: nativeText(t, String(p?.error ?? "")) }));
    }));
    return () => subs.close();
  }, [t, onImported]);

  async function run() {
    let info: { path?: string; filename?: string } | null;
    try {
      info = await select_and_validate_audio_command<{ path?: string; filename?: string } | null>(languageStore.getState().language);
    } catch (e) {
      toast.error(importSelectFailureText(t, e));
      return;
    }
    if (!info) return;
    const title = info.filename ? info.filename : t.histImportAudio;
    setBusy(true);
    setPercent(0);
    try {
      await start_import_audio_command(String(info.path ?? ""), title, null, null, null);
    } catch {
      setBusy(false);
      setPercent(null);
      toast.error(t.histImportStartFailed);
    }
  }

  return (
    <div className="flex flex-col gap-1">
      <Button variant="outline" className="w-full" disabled={busy} onClick={() => void run()} data-testid="import-audio">
        {busy ? t.histImporting + (percent !== null ? ` ${Math.round(percent)}%` : "") : t.histImportAudio}
      </Button>
      {busy && (
        <div className="h-1 w-full overflow-hidden rounded bg-muted">
          <div className="h-full bg-primary transition-all" style={{ width: `${percent ?? 0}%` }} />
        </div>
      )}
    </div>
  );
}
