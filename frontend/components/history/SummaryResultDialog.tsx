"use client";

import { ChevronDown, ChevronRight, Loader2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import {
  get_remote_enabled,
  summary_export_markdown,
  summary_load,
  summary_save,
} from "@/lib/bridge";
import { invoke } from "@/lib/bridge/core";
import { errorText } from "@/lib/frame/subscriptions";
import { currentTexts, fill, nativeText, useLanguage, useT } from "@/lib/i18n";
import { copyFormattedHtml } from "@/lib/history/copy-html";
import { summaryPdfHtml } from "@/lib/history/pdf-html";
import { idleStream, type StreamState } from "@/lib/history/stream";
import { remoteModelToSend } from "@/lib/history/summary";
import { summaryRuns, type GenerateRequest, type SummaryRun, type SummarySource } from "@/lib/history/summary-runs";
import { useRemoteModelChoice } from "@/lib/remote-models";
import { Button } from "@/lib/ui/button";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "@/lib/ui/dialog";
import { toast } from "@/lib/ui/toaster";
import { MarkdownView } from "./MarkdownView";

const SUMMARY_CHOICE = { usage: "summary" as const };

// Runs outlive the dialog, so their failures are told from here, in the language then in use.
summaryRuns.onFailure((error) => toast.error(fill(currentTexts().sumGenFailed, { error })));

/**
 * What the dialog shows: the run it follows (events folded at once, the page redrawn at most
 * once per frame), or a loaded summary.
 */
function useShownRun() {
  const [state, setState] = useState<StreamState>(idleStream);
  const live = useRef<StreamState>(idleStream());
  const followed = useRef<SummaryRun | null>(null);
  const frame = useRef<number | null>(null);

  const flush = useCallback(() => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    setState(live.current);
  }, []);

  const set = useCallback((next: StreamState, now: boolean) => {
    live.current = next;
    if (now) flush();
    else if (frame.current === null) frame.current = requestAnimationFrame(flush);
  }, [flush]);

  /** Shows this run from now on, or nothing of any run. */
  const follow = useCallback((run: SummaryRun | null) => {
    followed.current = run;
    if (run) set(run.state, true);
  }, [set]);

  useEffect(() => {
    const off = summaryRuns.onChange(({ run, finished }) => {
      if (run === followed.current) set(run.state, finished);
    });
    return () => {
      off();
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    };
  }, [set]);

  return { state, set, live, followed, follow };
}

export function SummaryResultDialog({ open, onOpenChange, recordingId, title, source, generate, onSaved }: {
  open: boolean;
  onOpenChange(open: boolean): void;
  recordingId: string;
  title: string;
  source: SummarySource;
  generate: GenerateRequest | null;
  onSaved(): void;
}) {
  const t = useT();
  const lang = useLanguage();
  const { state, set, live, followed, follow } = useShownRun();
  const [remoteEnabled, setRemoteEnabled] = useState(false);
  const [sourceView, setSourceView] = useState(false);
  const [sourceText, setSourceText] = useState("");
  const [reasoningOpen, setReasoningOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const [method, setMethod] = useState<string | null>(null);
  // The recording and tab of what is shown: a run's own, or those the saved text was loaded for.
  const subject = useRef<{ recordingId: string; source: SummarySource }>({ recordingId, source });
  const autoOpened = useRef(false);
  const remote = useRemoteModelChoice("summary", SUMMARY_CHOICE);
  const saved = useRef(onSaved);
  saved.current = onSaved;
  const shownRecording = useRef(recordingId);
  shownRecording.current = recordingId;

  useEffect(() => summaryRuns.onSaved((at) => {
    if (at.recordingId === shownRecording.current) saved.current();
  }), []);

  const showRun = useCallback((run: SummaryRun) => {
    subject.current = { recordingId: run.recordingId, source: run.source };
    setMethod(run.method);
    follow(run);
  }, [follow]);

  const start = useCallback((req: GenerateRequest, key: GenerateRequest) => {
    autoOpened.current = false;
    showRun(summaryRuns.start(req, recordingId, source, key));
  }, [recordingId, source, showRun]);

  useEffect(() => {
    if (!open) return;
    get_remote_enabled<boolean>().then((v) => setRemoteEnabled(v === true), () => setRemoteEnabled(false));
    if (generate) {
      // Mounted again while open (the detail reloaded): the run already started is shown.
      const run = summaryRuns.runFor(generate);
      if (run) showRun(run);
      else start(generate, generate);
    } else {
      follow(null);
      subject.current = { recordingId, source };
      setMethod(null);
      set(idleStream(), true);
      summary_load<string | null>(recordingId, source).then(
        (text) => {
          if (followed.current === null) set({ ...idleStream(), result: typeof text === "string" ? text : "" }, true);
        },
        () => {},
      );
    }
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => setSourceText(state.result), [state.result]);

  useEffect(() => {
    if (state.streaming && state.reasoning && !autoOpened.current) {
      autoOpened.current = true;
      setReasoningOpen(true);
    }
  }, [state.streaming, state.reasoning]);

  const waitingLocal = state.streaming && state.result === "" && method === "local";
  useEffect(() => {
    if (!waitingLocal) {
      setElapsed(0);
      return;
    }
    const started = Date.now();
    const timer = setInterval(() => setElapsed(Math.floor((Date.now() - started) / 1000)), 1000);
    return () => clearInterval(timer);
  }, [waitingLocal]);

  const shown = sourceView && sourceText !== state.result ? sourceText : state.result;
  const blank = shown.trim() === "";
  // A stopped run's text is only its beginning: it is not kept as the summary unless the user
  // made it their own in the source view.
  const partial = state.stopped && shown === state.result;

  function stop() {
    if (followed.current) summaryRuns.stop(followed.current);
  }

  function restart(req: GenerateRequest) {
    if (!generate) return;
    setSourceView(false);
    setSourceText("");
    start(req, generate);
  }

  async function save() {
    try {
      const path = await summary_save<string>(subject.current.recordingId, subject.current.source, shown);
      if (sourceView) set({ ...live.current, result: shown, stopped: false }, true);
      toast.success(fill(t.sumSavedTo, { path: String(path) }));
      onSaved();
    } catch (e) {
      toast.error(fill(t.sumSaveFailed, { error: errorText(e) }));
    }
  }

  async function exportMd() {
    try {
      const path = await summary_export_markdown<string>(subject.current.recordingId, shown, null, lang);
      toast.success(fill(t.sumExportedTo, { path: String(path) }));
    } catch (e) {
      toast.error(fill(t.sumExportFailed, { error: errorText(e) }));
    }
  }

  async function exportPdf() {
    try {
      // The print window is opened through the shell's invoke entry point itself.
      // An untitled recording prints under the dialog's own title, in the interface language.
      await invoke("open_summary_print_window", { title: title.trim() || t.sumDialogTitle, html: summaryPdfHtml(shown) });
    } catch (e) {
      toast.error(fill(t.sumExportFailed, { error: errorText(e) }));
    }
  }

  async function copyRich() {
    if (blank) return;
    const done = () => {
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    };
    try {
      if (typeof ClipboardItem === "undefined" || !navigator.clipboard.write) throw new Error("plain only");
      await navigator.clipboard.write([
        new ClipboardItem({
          "text/html": new Blob([copyFormattedHtml(shown)], { type: "text/html" }),
          "text/plain": new Blob([shown], { type: "text/plain" }),
        }),
      ]);
      done();
    } catch {
      try {
        await navigator.clipboard.writeText(shown);
        done();
      } catch {
        toast.error(t.comError);
      }
    }
  }

  const localFailed = !state.streaming && state.error?.code?.startsWith("local");
  const showReasoning = state.reasoning !== "" || (state.streaming && state.result === "");

  return (
    <Dialog open={open} onOpenChange={(o) => {
      if (!o) {
        setSourceView(false);
        setReasoningOpen(false);
      }
      onOpenChange(o);
    }}>
      <DialogContent className="flex max-h-[88vh] max-w-4xl flex-col" data-testid="summary-result-dialog">
        <DialogHeader>
          <DialogTitle>{t.sumResultTitle}</DialogTitle>
        </DialogHeader>
        <div className="flex flex-wrap items-center gap-2">
          {state.streaming && <Button size="sm" variant="destructive" onClick={stop}>{t.sumStop}</Button>}
          {generate && !state.streaming && <Button size="sm" variant="outline" onClick={() => restart(generate)}>{t.sumRegenerate}</Button>}
          <Button size="sm" variant="outline" title={t.sumSourceHint} disabled={state.result.trim() === "" && !state.streaming} onClick={() => setSourceView((v) => !v)}>
            {sourceView ? t.sumPreviewOnly : t.sumShowSource}
          </Button>
          <span className="ml-auto" />
          <Button size="sm" variant="outline" disabled={blank} onClick={() => void copyRich()}>{copied ? t.comCopied : t.sumCopyRich}</Button>
          <Button size="sm" variant="outline" disabled={blank || state.streaming || partial} onClick={() => void exportMd()}>{t.sumExportMd}</Button>
          <Button size="sm" variant="outline" disabled={blank || state.streaming || partial} onClick={() => void exportPdf()} data-testid="export-pdf">{t.sumExportPdf}</Button>
          <Button size="sm" disabled={blank || partial} onClick={() => void save()}>{t.comSave}</Button>
        </div>
        {localFailed && state.error && (
          <div className="grid gap-1 rounded-md border border-amber-300 bg-amber-50 p-3 text-xs text-amber-800" data-testid="local-failure">
            <div>{t.sumLocalFailHint}</div>
            <div className="font-mono">{nativeText(t, state.error.text)}</div>
            {remoteEnabled ? (
              <Button size="sm" className="w-fit" disabled={!remote.value} onClick={() => {
                const value = remoteModelToSend(remote.value);
                if (!value) {
                  toast.error(t.sumRemoteNoModel);
                  return;
                }
                if (generate) restart({ ...generate, method: "remote", remoteModelId: value });
              }}>{t.sumUseRemote}</Button>
            ) : (
              <div>{t.sumRemoteDisabledHint}</div>
            )}
          </div>
        )}
        {showReasoning && (
          <div className="rounded-md border text-xs" data-testid="reasoning-panel">
            <button type="button" className="flex w-full items-center gap-2 px-3 py-1.5" onClick={() => setReasoningOpen((v) => !v)} aria-expanded={reasoningOpen}>
              <span className="font-medium">{t.sumThinkingTitle}</span>
              <span className="text-muted-foreground">{fill(t.sumThinkingChars, { chars: state.reasoning.length })}</span>
              {state.streaming && state.result === "" && <span className="flex items-center gap-1 text-muted-foreground"><Loader2 className="h-3 w-3 animate-spin" />{t.sumGenerating}</span>}
              <span className="ml-auto">{reasoningOpen ? <ChevronDown className="h-3 w-3" /> : <ChevronRight className="h-3 w-3" />}</span>
            </button>
            {waitingLocal && <div className="px-3 pb-1 text-muted-foreground">{`${t.sumLocalSlowHint}(${fill(t.sumLocalElapsed, { secs: elapsed })})`}</div>}
            {reasoningOpen && (
              <pre className="max-h-[160px] overflow-y-auto whitespace-pre-wrap border-t px-3 py-2 text-muted-foreground">{state.reasoning || t.sumThinkingWaiting}</pre>
            )}
          </div>
        )}
        <div className="min-h-[240px] flex-1 overflow-y-auto rounded-md border p-4" data-testid="summary-body">
          {sourceView ? (
            <div className="grid gap-3 md:grid-cols-2">
              <MarkdownView text={shown} />
              <textarea className="min-h-[220px] w-full rounded-md border p-2 font-mono text-xs" spellCheck={false} placeholder={t.sumSourcePlaceholder} value={sourceText} onChange={(e) => setSourceText(e.target.value)} />
            </div>
          ) : state.result.trim() !== "" ? (
            <MarkdownView text={state.result} />
          ) : (
            <div className="text-sm text-muted-foreground">
              {state.streaming ? (state.thinkingChars > 0 ? fill(t.sumThinkingChars, { chars: state.thinkingChars }) : t.sumGenerating) : t.sumResultPlaceholder}
            </div>
          )}
        </div>
        {state.stopped && (
          <div className="flex items-center gap-2 text-xs text-amber-700" role="status" data-testid="summary-stopped">
            <span>{t.sumStoppedPartial}</span>
            {generate && <Button size="sm" variant="outline" onClick={() => restart(generate)}>{t.sumRegenerate}</Button>}
          </div>
        )}
        {!state.streaming && state.truncated && state.result.trim() !== "" && (
          <div className="flex items-center gap-2 text-xs text-amber-700">
            {t.sumOutputTruncated}
            {generate && <Button size="sm" variant="outline" onClick={() => restart(generate)}>{t.sumRegenerate}</Button>}
          </div>
        )}
        {!state.streaming && state.reasoning !== "" && state.result.trim() === "" && state.requestId === null && method !== null && (
          <div className="flex items-center gap-2 text-xs text-amber-700">
            {t.sumEmptyWithThinking}
            {generate && <Button size="sm" variant="outline" onClick={() => restart(generate)}>{t.sumRegenerate}</Button>}
          </div>
        )}
        <div className="flex items-center justify-end gap-2">
          {sourceText !== state.result && <span className="text-xs text-amber-700">{t.sumSourceDirty}</span>}
          <Button variant="outline" onClick={() => onOpenChange(false)}>{t.comClose}</Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
