"use client";

import { ChevronDown, Download } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { api_export_recording } from "@/lib/bridge";
import { fill, useLanguage, useT } from "@/lib/i18n";
import { Button } from "@/lib/ui/button";
import { toast } from "@/lib/ui/toaster";

const FORMATS = [
  { label: "TXT", value: "txt" },
  { label: "SRT", value: "srt" },
  { label: "Markdown", value: "markdown" },
] as const;

export function ExportMenu({ recordingId, source, disabled }: { recordingId: string; source: "realtime" | "offline_asr"; disabled: boolean }) {
  const t = useT();
  const lang = useLanguage();
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  async function run(format: string) {
    setOpen(false);
    setRunning(true);
    try {
      const r = await api_export_recording<{ path?: string }>(recordingId, format, source, null, lang);
      toast.success(fill(t.histExported, { path: String(r?.path ?? "") }));
    } catch {
      toast.error(t.histExportFailed);
    } finally {
      setRunning(false);
    }
  }

  return (
    <div className="relative" ref={box}>
      <Button size="sm" variant="outline" disabled={disabled || running} onClick={() => setOpen((o) => !o)} aria-haspopup="menu" aria-expanded={open} data-testid="export-menu">
        <Download />
        {running ? t.histExporting : t.comExport}
        <ChevronDown />
      </Button>
      {open && (
        <div role="menu" className="absolute right-0 z-20 mt-1 w-[120px] rounded-md border bg-background py-1 shadow-md">
          {FORMATS.map((f) => (
            <button key={f.value} role="menuitem" type="button" className="block w-full px-3 py-1.5 text-left text-sm hover:bg-accent focus-visible:bg-accent focus-visible:outline-none" onClick={() => void run(f.value)}>
              {fill(t.histExportFormat, { format: f.label })}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
