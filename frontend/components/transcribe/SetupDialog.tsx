"use client";

import { useEffect, useState } from "react";
import { get_remote_usage, warm_remote_streaming } from "@/lib/bridge";
import { useLanguage, useT } from "@/lib/i18n";
import { creditEstimate } from "@/lib/recording/credit";
import { recordingActions, recordingStore } from "@/lib/recording/store";
import { findRemoteModel, remoteModelLabel, remoteModelPriceLabel } from "@/lib/remote-models";
import { normaliseAsrChoice, asrModelLabel, useSpeechModelOptions } from "@/lib/speech-models";
import { safeStorage, useStore } from "@/lib/store";
import { Badge } from "@/lib/ui/badge";
import { Button } from "@/lib/ui/button";
import { cn } from "@/lib/ui/cn";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/lib/ui/dialog";

export interface SetupConfirm {
  model: string;
  micDevice: string | null;
  systemDevice: string | null;
  language: string;
  micMuted: boolean;
}

// Shared by every estimate of this page load: the balance is read at most once a minute.
let creditCache: { at: number; credits: number } | null = null;

async function readBalance(): Promise<number | null> {
  if (creditCache && Date.now() - creditCache.at < 60_000) return creditCache.credits;
  const began = Date.now();
  try {
    const usage = await get_remote_usage<{ credits?: unknown }>();
    const credits = Number(usage?.credits);
    if (!Number.isFinite(credits)) return null;
    creditCache = { at: began, credits };
    return credits;
  } catch {
    return null;
  }
}

export function SetupDialog({ open, onOpenChange, onConfirm }: { open: boolean; onOpenChange(open: boolean): void; onConfirm(c: SetupConfirm): void }) {
  const t = useT();
  const language = useLanguage();
  const options = useSpeechModelOptions("realtime", t);
  const selected = useStore(recordingStore, (s) => s.selectedModel);
  const muted = useStore(recordingStore, (s) => s.isMicMuted);
  const [chosen, setChosen] = useState("");
  const [touched, setTouched] = useState(false);
  const [balance, setBalance] = useState<number | null>(null);

  useEffect(() => {
    if (!open) return;
    setTouched(false);
    recordingActions.setMicMuted(safeStorage.get("zel.recordingMicMute") !== "0");
    warm_remote_streaming();
  }, [open]);

  const fallback = [safeStorage.get("zel.lastAsrModel"), selected].map(normaliseAsrChoice).find((c) => c !== "" && options.isValid(c));
  const shown = touched ? chosen : (fallback ?? options.defaultChoice());
  const canStart = options.isValid(shown);
  const remoteShown = normaliseAsrChoice(shown) === "remote";

  useEffect(() => {
    if (!open || !remoteShown || !options.remoteEnabled) return;
    void readBalance().then(setBalance);
  }, [open, remoteShown, options.remoteEnabled, options.remoteAsr.value]);
  const estimate =
    remoteShown && options.remoteEnabled && balance !== null ? creditEstimate(balance, findRemoteModel(options.remoteAsr.models, options.remoteAsr.value), t) : null;

  const pick = (c: string) => {
    setChosen(c);
    setTouched(true);
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-h-[86vh] w-[860px] max-w-[94vw] overflow-y-auto" data-testid="setup-dialog">
        <DialogHeader>
          <DialogTitle>{t.recSetupTitle}</DialogTitle>
          <DialogDescription>{t.recSetupDesc}</DialogDescription>
        </DialogHeader>
        <div className="min-h-60 space-y-3">
          <p className="text-xs text-muted-foreground">{t.recModelPickTips}</p>
          <div className="flex items-center gap-2 text-sm font-medium">
            {t.recAsrGroupLocal} <Badge variant="success">{t.recBadgeLocalFree}</Badge>
          </div>
          <div className="grid gap-2 sm:grid-cols-2">
            {options.localModels.map((m) => (
              <button key={m.name} type="button" disabled={m.status === "Missing"} onClick={() => pick(m.name)}
                className={cn("rounded-lg border p-3 text-left text-sm disabled:cursor-not-allowed disabled:opacity-50", shown === m.name && "border-primary bg-primary/5 ring-1 ring-primary")}>
                <div className="font-semibold">{asrModelLabel(m.name, t) + t.mdLocalSuffix}</div>
                <div className="text-[11px] text-muted-foreground">
                  {m.name.startsWith("r-aro-") ? t.recXAsrDesc : t.recSenseVoiceDesc}
                  {m.status === "Missing" ? ` · ${t.recNotDownloaded}` : ""}
                </div>
              </button>
            ))}
          </div>
          <div className="rounded-lg border p-3">
            <div className="flex items-center gap-2 text-sm font-medium">
              {t.recAsrGroupRemote} <Badge variant="secondary">{t.recBadgeRemote}</Badge>
            </div>
            <p className="text-xs text-muted-foreground">{t.recRemoteBenefits}</p>
            {!options.remoteEnabled ? (
              <div className="mt-2 rounded border border-dashed p-2 text-xs text-muted-foreground">{t.recRemoteEnableGuide}</div>
            ) : options.remoteAsr.models.length === 0 ? (
              options.remoteAsr.loading ? null : <div className="mt-2 text-xs text-amber-600">{t.recRemoteNoStreaming}</div>
            ) : (
              <div className="mt-2 grid gap-2 sm:grid-cols-2">
                {options.remoteAsr.models.map((m) => (
                  <button key={m.id} type="button" data-testid="remote-card"
                    onClick={() => {
                      options.remoteAsr.set(m.id);
                      pick("remote");
                    }}
                    className={cn("rounded-lg border p-3 text-left text-sm", remoteShown && options.remoteAsr.value === m.id && "border-primary bg-primary/5 ring-1 ring-primary")}>
                    <div className="font-semibold">{remoteModelLabel(m)}</div>
                    <div className="text-[11px] text-muted-foreground">{remoteModelPriceLabel(m, t)}</div>
                  </button>
                ))}
              </div>
            )}
          </div>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={muted} onChange={(e) => {
              recordingActions.setMicMuted(e.target.checked);
              safeStorage.set("zel.recordingMicMute", e.target.checked ? "1" : "0");
            }} />
            {t.recMuteOnStart}
          </label>
        </div>
        <div className="flex items-center justify-end gap-2">
          {estimate && (
            <span title={estimate.text} className={cn("min-w-0 flex-1 truncate text-right text-[11px]", estimate.tooLow ? "text-red-600" : "text-muted-foreground")}>
              {estimate.text}
            </span>
          )}
          <Button variant="outline" onClick={() => onOpenChange(false)}>{t.comCancel}</Button>
          <Button className="min-w-[120px]" disabled={!canStart} data-testid="setup-start"
            onClick={() => {
              safeStorage.set("zel.lastAsrModel", shown);
              onOpenChange(false);
              onConfirm({ model: shown, micDevice: null, systemDevice: null, language: "auto", micMuted: recordingStore.getState().isMicMuted });
            }}>
            {t.recStart}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
