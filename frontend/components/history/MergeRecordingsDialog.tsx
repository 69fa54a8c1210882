"use client";

import { Loader2 } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { api_merge_recordings } from "@/lib/bridge";
import { errorText } from "@/lib/frame/subscriptions";
import { fill, useLanguage, useT } from "@/lib/i18n";
import { limitTitle, mergeOrder, type HistoryFormat, type Recording } from "@/lib/history/format";
import { Button } from "@/lib/ui/button";
import { Checkbox } from "@/lib/ui/checkbox";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "@/lib/ui/dialog";
import { Input } from "@/lib/ui/input";
import { toast } from "@/lib/ui/toaster";

export function MergeRecordingsDialog({ open, onOpenChange, recordings, format, onMerged }: {
  open: boolean;
  onOpenChange(open: boolean): void;
  recordings: Recording[];
  format: HistoryFormat;
  onMerged(newId: string): void;
}) {
  const t = useT();
  const lang = useLanguage();
  const [title, setTitle] = useState("");
  const [titleCut, setTitleCut] = useState(false);
  const [deleteSources, setDeleteSources] = useState(false);
  const [busy, setBusy] = useState(false);
  const ordered = useMemo(() => mergeOrder(recordings), [recordings]);

  useEffect(() => {
    if (!open) return;
    setTitle("");
    setDeleteSources(false);
    setBusy(false);
  }, [open]);

  async function confirm() {
    if (ordered.length < 2) {
      toast.error(t.histMergeNeedTwo);
      return;
    }
    setBusy(true);
    try {
      const merged = await api_merge_recordings<{ id?: string }>(ordered.map((r) => r.id), title.trim() || null, deleteSources, t.histMergeMarker, lang);
      toast.success(t.histMergeSuccess);
      onOpenChange(false);
      if (merged?.id) onMerged(merged.id);
    } catch (e) {
      toast.error(fill(t.histMergeFailed, { error: errorText(e) }));
    } finally {
      setBusy(false);
    }
  }

  return (
    <Dialog open={open} onOpenChange={(o) => !busy && onOpenChange(o)}>
      <DialogContent className="max-w-md" data-testid="merge-dialog">
        <DialogHeader>
          <DialogTitle>{t.histMergeTitle}</DialogTitle>
        </DialogHeader>
        <ol className="max-h-[220px] overflow-y-auto rounded-md border text-sm">
          {ordered.map((r, i) => (
            <li key={r.id} className="flex gap-2 border-b px-3 py-1.5 last:border-b-0">
              <span className="text-muted-foreground">{i + 1}.</span>
              <span className="min-w-0 flex-1 truncate">{r.title}</span>
              <span className="text-xs text-muted-foreground">{format.formatCreatedAtFull(r.created_at)}</span>
            </li>
          ))}
        </ol>
        <label className="grid gap-1 text-sm">
          <span>{t.histMergeNewTitle}</span>
          <Input value={title} placeholder={t.histMergeNewTitleHint} disabled={busy} onChange={(e) => {
            const cut = limitTitle(e.target.value);
            setTitle(cut.text);
            setTitleCut(cut.cut);
          }} />
          {titleCut && <span className="text-xs text-amber-600" role="status" data-testid="merge-title-cut">{t.histTitleTooLong}</span>}
        </label>
        <label className="flex items-center gap-2 text-sm">
          <Checkbox checked={deleteSources} disabled={busy} onCheckedChange={(v) => setDeleteSources(v === true)} />
          {t.histMergeDeleteSources}
        </label>
        <div className="flex justify-end gap-2">
          <Button variant="outline" disabled={busy} onClick={() => onOpenChange(false)}>{t.comCancel}</Button>
          <Button disabled={busy || ordered.length < 2} onClick={() => void confirm()}>
            {busy ? (<><Loader2 className="animate-spin" />{t.histMergeInProgress}</>) : t.histMergeConfirm}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
