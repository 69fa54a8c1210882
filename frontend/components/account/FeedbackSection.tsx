"use client";

import { X } from "lucide-react";
import { useEffect, useState } from "react";
import { DEFAULT_DIAG_RANGE, collectDiag, diagRangeArgs, sendFeedback, type DiagRange } from "@/lib/account";
import { dialog_open, get_log_dir, open_log_folder } from "@/lib/bridge";
import { errorText } from "@/lib/frame/subscriptions";
import { fill, useT } from "@/lib/i18n";
import { getLastRecordingWindow, recordedWithin } from "@/lib/recording/window";
import { Button } from "@/lib/ui/button";
import { Checkbox } from "@/lib/ui/checkbox";
import { Input } from "@/lib/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/lib/ui/select";
import { toast } from "@/lib/ui/toaster";

const lastPart = (p: string) => p.split(/[\\/]/).pop() ?? p;

export function FeedbackSection() {
  const t = useT();
  const [text, setText] = useState("");
  const [screenshot, setScreenshot] = useState<string | null>(null);
  const [contact, setContact] = useState("");
  const [attachDiag, setAttachDiag] = useState(true);
  const [range, setRange] = useState<DiagRange>(DEFAULT_DIAG_RANGE);
  const [preview, setPreview] = useState<string | null>(null);
  const [paths, setPaths] = useState<string[]>([]);
  const [sending, setSending] = useState(false);
  const [fileKey, setFileKey] = useState(0);
  const offerRecording = recordedWithin();

  useEffect(() => {
    let live = true;
    void collectDiag(diagRangeArgs(range, getLastRecordingWindow())).then((p) => { if (live) setPreview(p); });
    return () => { live = false; };
  }, [range]);

  const pickScreenshot = (file: File | undefined) => {
    if (!file) return;
    const reader = new FileReader();
    reader.onload = () => setScreenshot(typeof reader.result === "string" ? reader.result : null);
    reader.readAsDataURL(file);
  };

  const attachLogs = async () => {
    try {
      const dir = await get_log_dir<string>().catch(() => null);
      const picked = await dialog_open({ multiple: true, defaultPath: typeof dir === "string" ? dir : undefined, filters: [{ name: t.accLogFilterName, extensions: ["log"] }] });
      const chosen = (Array.isArray(picked) ? picked : picked ? [picked] : []).filter((p) => p !== "");
      setPaths((old) => [...old, ...chosen.filter((p) => !old.includes(p))]);
    } catch (e) {
      toast.error(errorText(e));
    }
  };

  const openFolder = async () => {
    try {
      toast.success(String(await open_log_folder<string>()));
    } catch (e) {
      toast.error(errorText(e));
    }
  };

  const submit = async () => {
    if (text.trim() === "") {
      toast.error(t.accFeedbackEmpty);
      return;
    }
    setSending(true);
    try {
      await sendFeedback({ text, screenshot, contact, attachDiag, preview, rangeArgs: diagRangeArgs(range, getLastRecordingWindow()), logPaths: paths });
      toast.success(t.accFeedbackSent);
      setText("");
      setScreenshot(null);
      setContact("");
      setPaths([]);
      setFileKey((k) => k + 1);
    } catch (e) {
      toast.error(fill(t.accFeedbackFailed, { error: errorText(e) }));
    } finally {
      setSending(false);
    }
  };

  return (
    <section className="space-y-3 rounded-lg border bg-card p-5 shadow-sm" data-testid="feedback-card">
      <h3 className="text-base font-semibold">{t.accFeedback}</h3>
      <textarea
        className="h-24 w-full resize-none rounded-md border border-input bg-background px-3 py-2 text-sm shadow-sm placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring"
        placeholder={t.accFeedbackPlaceholder}
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <label className="flex flex-wrap items-center gap-2 text-xs">
        <span>{t.accScreenshotAttach}:</span>
        <input key={fileKey} type="file" accept="image/*" className="min-w-0 max-w-full text-xs" onChange={(e) => pickScreenshot(e.target.files?.[0])} />
      </label>
      {screenshot ? <p className="text-xs text-green-600">{t.accScreenshotAttached}</p> : null}
      <div className="flex flex-wrap gap-2">
        <Button size="sm" variant="outline" className="h-7" onClick={() => void attachLogs()}>{t.accAttachLogs}</Button>
        <Button size="sm" variant="outline" className="h-7" onClick={() => void openFolder()}>{t.accOpenLogFolder}</Button>
      </div>
      {paths.length > 0 ? (
        <ul className="space-y-1 text-xs">
          {paths.map((p) => (
            <li key={p} className="flex items-center gap-1">
              <span className="truncate" title={p}>{lastPart(p)}</span>
              <button type="button" aria-label="×" className="rounded px-1 hover:bg-muted" onClick={() => setPaths((old) => old.filter((q) => q !== p))}>
                <X className="h-3 w-3" />
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <Input type="email" placeholder={t.accContact} value={contact} onChange={(e) => setContact(e.target.value)} />
      <p className="text-xs text-muted-foreground">{t.accContactHint}</p>
      <div className="flex flex-wrap items-center gap-2">
        <label className="flex items-center gap-2 text-xs">
          <Checkbox checked={attachDiag} onCheckedChange={(v) => setAttachDiag(v === true)} aria-label={t.accDiagAttach} />
          {t.accDiagAttach}
        </label>
        <Select value={range} onValueChange={(v) => setRange(v as DiagRange)} disabled={!attachDiag}>
          <SelectTrigger className="h-8 w-48 text-xs" aria-label={t.accDiagAttach}>
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            <SelectItem value="1">{t.accDiagRange1}</SelectItem>
            <SelectItem value="2">{t.accDiagRange2}</SelectItem>
            <SelectItem value="5">{t.accDiagRange5}</SelectItem>
            <SelectItem value="day">{t.accDiagRangeDay}</SelectItem>
            {offerRecording ? <SelectItem value="recording">{t.accDiagRangeRecording}</SelectItem> : null}
          </SelectContent>
        </Select>
      </div>
      <Button disabled={sending} onClick={() => void submit()}>{sending ? t.comLoading : t.accSubmit}</Button>
      <p className="text-[11px] text-muted-foreground">{t.accLogHint}</p>
    </section>
  );
}
