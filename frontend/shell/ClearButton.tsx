"use client";

import { Eraser } from "lucide-react";
import { clear_all_model_backends } from "@/lib/bridge";
import { errorText } from "@/lib/frame/subscriptions";
import { fill, useT } from "@/lib/i18n";
import { recordingActions, recordingStore } from "@/lib/recording/store";
import { translateActions } from "@/lib/translation";
import { toast } from "@/lib/ui/toaster";

export function ClearButton() {
  const t = useT();
  const clear = () => {
    const recording = recordingStore.getState().isRecording;
    // A recording still saves every line it heard: only the view is emptied.
    if (recording) recordingActions.clearView();
    else recordingActions.clearTranscripts();
    translateActions.setInput("");
    translateActions.setOutput("");
    if (recording) {
      toast.success(t.setClearTextDone);
      return;
    }
    clear_all_model_backends().then(
      () => toast.success(t.setClearAllDone),
      (error) => toast.error(fill(t.setClearFailed, { error: errorText(error) })),
    );
  };
  return (
    <button type="button" title={t.setClearMemoryHint} onClick={clear}
      className="mr-1 inline-flex h-8 items-center gap-1.5 rounded-lg px-2.5 text-xs font-medium text-muted-foreground hover:bg-accent hover:text-accent-foreground">
      <Eraser className="h-3.5 w-3.5" aria-hidden="true" />
      {t.setClearMemoryShort}
    </button>
  );
}
