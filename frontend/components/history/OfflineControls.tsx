"use client";

import { RefreshCw } from "lucide-react";
import { useT } from "@/lib/i18n";
import { Button } from "@/lib/ui/button";
import { cn } from "@/lib/ui/cn";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/lib/ui/dialog";
import { SpeechModelChooser } from "@/components/speech/SpeechModelChooser";

export interface OfflineRunView {
  thisOne: boolean;
  other: boolean;
  progress: number | null;
  message: string;
  stopping: boolean;
}

function percent(p: number | null): string {
  return p === null ? "" : ` ${Math.round(p)}%`;
}

export function OfflineButtons({ run, onOpen, onStop }: { run: OfflineRunView; onOpen(): void; onStop(): void }) {
  const t = useT();
  return (
    <>
      <Button size="sm" variant="outline" disabled={run.thisOne || run.other} title={run.other ? t.histRetranscribeOtherBusy : t.histRetranscribeModelTitle} onClick={onOpen} data-testid="offline-start">
        <RefreshCw className={cn(run.thisOne && "animate-spin")} />
        {run.thisOne ? t.histRetranscribing + percent(run.progress) : t.histRetranscribe}
      </Button>
      {run.thisOne && (
        <Button size="sm" variant="destructive" disabled={run.stopping} onClick={onStop} data-testid="offline-stop">
          {run.stopping ? t.histRetranscribeStopping : t.histRetranscribeStop}
        </Button>
      )}
    </>
  );
}

export function OfflineStatusLine({ run, remoteChoice }: { run: OfflineRunView; remoteChoice: boolean }) {
  const t = useT();
  if (run.thisOne) {
    const text = run.message || (remoteChoice ? t.histRetranscribeRemoteSlow : "");
    return text ? <div className="max-w-[420px] text-right text-xs tabular-nums text-muted-foreground" data-testid="offline-message">{text}</div> : null;
  }
  if (run.other) return <div className="text-right text-xs text-muted-foreground">{t.histRetranscribeOtherBusy + percent(run.progress)}</div>;
  return null;
}

export function OfflineModelDialog({ open, onOpenChange, choice, onChoice, language, onLanguage, isValid, onConfirm }: {
  open: boolean;
  onOpenChange(open: boolean): void;
  choice: string;
  onChoice(c: string): void;
  language: string;
  onLanguage(l: string): void;
  isValid(c: string): boolean;
  onConfirm(): void;
}) {
  const t = useT();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-xl" data-testid="offline-model-dialog">
        <DialogHeader>
          <DialogTitle>{t.histOfflineAsrModelLabel}</DialogTitle>
          <DialogDescription>{t.histRetranscribeModelTitle}</DialogDescription>
        </DialogHeader>
        <SpeechModelChooser value={choice} onChange={onChoice} scene="offline" language={language} onLanguageChange={onLanguage} />
        <div className="flex justify-end gap-2">
          <Button variant="outline" onClick={() => onOpenChange(false)}>{t.comCancel}</Button>
          <Button className="min-w-[96px]" disabled={!choice || !isValid(choice)} onClick={onConfirm} data-testid="offline-confirm">{t.comConfirm}</Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
