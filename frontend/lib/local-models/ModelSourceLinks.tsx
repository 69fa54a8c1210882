"use client";

import { fill, nativeText, useT } from "@/lib/i18n";
import { Button } from "@/lib/ui/button";
import { toast } from "@/lib/ui/toaster";
import type { DownloadableModel } from "./format";

/** The download sources of one model, with a per-source download and copy of its links. */
export function ModelSourceLinks({ model, disabled, onUseSource }: { model: DownloadableModel; disabled: boolean; onUseSource: (index: number) => void }) {
  const t = useT();
  const copy = async (label: string, urls: string[]) => {
    try {
      await navigator.clipboard.writeText(urls.join("\n"));
      toast.success(fill(t.setCopiedLinks, { count: urls.length, label }));
    } catch {
      toast.error(t.setCopyFailed);
    }
  };
  return (
    <div className="mt-2 space-y-2 rounded-md border bg-muted/40 p-3" data-testid="source-links">
      <p className="text-xs text-muted-foreground">{t.setLinksHint}</p>
      {(model.sources ?? []).map((s, i) => (
        <div key={`${s.label}-${i}`} className="space-y-1">
          <div className="flex min-w-0 items-center gap-2">
            <span className="min-w-0 flex-1 truncate text-xs font-medium" title={s.urls.join("\n")}>{nativeText(t, s.label)}</span>
            <Button size="sm" variant="outline" className="h-7" disabled={disabled} onClick={() => onUseSource(i)}>{t.setDownloadThisSource}</Button>
            <Button size="sm" variant="ghost" className="h-7" onClick={() => void copy(s.label, s.urls)}>{t.setCopyLinks}</Button>
          </div>
          {s.urls.map((u) => (
            <div key={u} className="select-all break-all font-mono text-[11px] text-muted-foreground">{u}</div>
          ))}
        </div>
      ))}
    </div>
  );
}
