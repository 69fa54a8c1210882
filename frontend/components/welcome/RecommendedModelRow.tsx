"use client";

import { useT } from "@/lib/i18n";
import { formatModelSize, localModelDescription, localModelName, ModelSourceLinks, type LocalModels } from "@/lib/local-models";
import type { RecommendedRow } from "@/lib/welcome";
import { Badge } from "@/lib/ui/badge";
import { Button } from "@/lib/ui/button";
import { BusyProgress } from "@/components/settings/LocalModelRow";

/** One recommended row of the welcome dialog: one model, or a pair that installs together. */
export function RecommendedModelRow({ row, lm, linksOpen, onToggleLinks }: { row: RecommendedRow; lm: LocalModels; linksOpen: boolean; onToggleLinks: () => void }) {
  const t = useT();
  const models = row.ids.map((id) => lm.models.find((m) => m.id === id));
  if (models.some((m) => m === undefined)) return null;
  const list = models as NonNullable<(typeof models)[number]>[];
  const first = list[0];
  const title = row.titleKey ? t[row.titleKey] : localModelName(first.id, t, first.displayName);
  const size = formatModelSize(list.reduce((sum, m) => sum + (m.sizeBytes ?? 0), 0));
  const desc = localModelDescription(first.id, t);
  const allInstalled = list.every((m) => m.installed === true);
  const busy = list.find((m) => lm.isModelBusy(m));

  return (
    <div className="rounded-md border p-3" data-testid={`welcome-row-${first.id}`}>
      <div className="flex flex-wrap items-center gap-2">
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium">{title}</div>
          {size ? <div className="text-xs text-muted-foreground">{size}</div> : null}
          {desc ? <div className="text-xs text-muted-foreground">{desc}</div> : null}
        </div>
        <div className="flex flex-wrap items-center gap-1">
          {allInstalled ? (
            <Badge variant="success">{t.setInstalled}</Badge>
          ) : busy ? (
            <Button size="sm" variant="outline" onClick={() => void lm.cancelDownload(busy.id)}>{t.comCancel}</Button>
          ) : (
            <>
              {list.length === 1 ? (
                <>
                  <Button size="sm" variant="outline" onClick={() => void lm.importModel(first.id)}>{t.setImport}</Button>
                  <Button size="sm" variant="outline" onClick={() => void lm.importModelFolder(first.id)}>{t.setImportFolder}</Button>
                </>
              ) : null}
              <Button size="sm" onClick={() => void (async () => { for (const m of list) await lm.startDownload(m.id); })()}>{t.comDownload}</Button>
              <Button size="sm" variant="ghost" aria-expanded={linksOpen} onClick={onToggleLinks}>{t.setLinks}</Button>
            </>
          )}
        </div>
      </div>
      {busy ? <BusyProgress model={busy} lm={lm} /> : null}
      {linksOpen && !allInstalled ? (
        <ModelSourceLinks model={first} disabled={busy !== undefined} onUseSource={(i) => void lm.startDownload(first.id, i)} />
      ) : null}
    </div>
  );
}
