"use client";

import { useState } from "react";
import { delete_model } from "@/lib/bridge";
import { errorText } from "@/lib/frame/subscriptions";
import { fill, useT } from "@/lib/i18n";
import {
  failureLine,
  formatDownloadStage,
  formatModelSize,
  localModelDescription,
  localModelName,
  ModelSourceLinks,
  progressWidth,
  type DownloadableModel,
  type LocalModels,
} from "@/lib/local-models";
import { Badge } from "@/lib/ui/badge";
import { Button } from "@/lib/ui/button";
import { ConfirmDialog } from "@/lib/ui/confirm-dialog";
import { toast } from "@/lib/ui/toaster";

/** A progress bar and its stage text for a busy model. */
export function BusyProgress({ model, lm }: { model: DownloadableModel; lm: LocalModels }) {
  const t = useT();
  const p = lm.progressMap[model.id];
  return (
    <div className="mt-2 space-y-1">
      <div className="h-1.5 w-full overflow-hidden rounded-full bg-muted">
        <div className="h-full bg-primary transition-all" style={{ width: `${progressWidth(p)}%` }} />
      </div>
      <div className="text-xs text-muted-foreground" data-testid="stage-text">{p ? formatDownloadStage(p, t) : t.setDownloadingPending}</div>
    </div>
  );
}

export function LocalModelRow({ model, lm, linksOpen, onToggleLinks }: { model: DownloadableModel; lm: LocalModels; linksOpen: boolean; onToggleLinks: () => void }) {
  const t = useT();
  const name = localModelName(model.id, t, model.displayName);
  const size = formatModelSize(model.sizeBytes);
  const desc = localModelDescription(model.id, t);
  const installed = model.installed === true;
  const busy = !installed && lm.isModelBusy(model);
  const failure = installed || busy ? undefined : lm.failures[model.id];

  const [asking, setAsking] = useState(false);

  const remove = async () => {
    setAsking(false);
    try {
      await delete_model(model.id);
      toast.success(t.setModelDeleted);
    } catch (e) {
      toast.error(fill(t.setDeleteFailed, { error: errorText(e) }));
    }
    await lm.refresh();
  };

  return (
    <div className="rounded-md border p-3" data-testid={`model-row-${model.id}`}>
      <div className="flex flex-wrap items-center gap-2">
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium">{name}</div>
          {size ? <div className="text-xs text-muted-foreground" data-testid="model-size">{size}</div> : null}
          {desc ? <div className="text-xs text-muted-foreground" data-testid="model-desc">{desc}</div> : null}
        </div>
        {installed ? <Badge variant="success">{t.setInstalled}</Badge> : busy ? <Badge variant="warning">{t.setDownloading}</Badge> : <Badge variant="secondary">{t.setNotInstalled}</Badge>}
        <div className="flex flex-wrap items-center gap-1">
          {installed ? (
            <Button size="sm" variant="ghost" className="text-red-600 hover:text-red-700" onClick={() => setAsking(true)} data-testid={`delete-model-${model.id}`}>{t.comDelete}</Button>
          ) : busy ? (
            <Button size="sm" variant="outline" onClick={() => void lm.cancelDownload(model.id)}>{t.comCancel}</Button>
          ) : (
            <>
              {/* The action that failed reads "Retry" and does the same again: an import asks for the file again. */}
              <Button size="sm" variant="outline" onClick={() => void lm.importModel(model.id)}>{failure?.job === "importFile" ? t.comRetry : t.setImport}</Button>
              <Button size="sm" variant="outline" onClick={() => void lm.importModelFolder(model.id)}>{failure?.job === "importFolder" ? t.comRetry : t.setImportFolder}</Button>
              <Button size="sm" onClick={() => void lm.startDownload(model.id)}>{failure?.job === "download" ? t.comRetry : t.comDownload}</Button>
            </>
          )}
          <Button size="sm" variant="ghost" aria-expanded={linksOpen} onClick={onToggleLinks}>{t.setLinks}</Button>
        </div>
      </div>
      {busy ? <BusyProgress model={model} lm={lm} /> : null}
      {failure !== undefined ? (
        <div className="mt-2 text-xs text-red-600 [overflow-wrap:anywhere]" role="alert" data-testid="download-failure">
          {failureLine(failure, t)}
        </div>
      ) : null}
      {linksOpen ? <ModelSourceLinks model={model} disabled={installed || busy} onUseSource={(i) => void lm.startDownload(model.id, i)} /> : null}
      <ConfirmDialog
        open={asking}
        title={t.comDelete}
        message={fill(t.setDeleteConfirm, { name })}
        confirmLabel={t.comDelete}
        onCancel={() => setAsking(false)}
        onConfirm={() => void remove()}
      />
    </div>
  );
}
