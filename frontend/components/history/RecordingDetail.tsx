"use client";

import { Check, Copy, Loader2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { api_get_offline_recognition_info, api_get_speaker_names, api_set_speaker_name, api_update_segment_text, summary_load } from "@/lib/bridge";
import { errorText } from "@/lib/frame/subscriptions";
import { colonOf, fill, useLanguage, useT } from "@/lib/i18n";
import {
  copyTranscriptText,
  offlineInfoLine,
  SPEAKER_NAME_MAX_CHARS,
  speakerName,
  speakersOf,
  summaryTranscript,
  tabSegments,
  type HistoryFormat,
  type RecordingWithSegments,
  type Tab,
} from "@/lib/history/format";
import type { RetranscriptionPartial } from "@/lib/retranscription/store";
import { Button } from "@/lib/ui/button";
import { cn } from "@/lib/ui/cn";
import { toast } from "@/lib/ui/toaster";
import { ExportMenu } from "./ExportMenu";
import { SummaryMethodDialog, type GenerateRequest } from "./SummaryMethodDialog";
import { SegmentList } from "./SegmentList";
import { SummaryResultDialog } from "./SummaryResultDialog";

interface OfflineInfo {
  model: string;
  duration: number;
  elapsed: number;
  warnings: string[];
}

const NO_INFO: OfflineInfo = { model: "", duration: 0, elapsed: 0, warnings: [] };

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

export function RecordingDetail({ details, loading, onChanged, activeTab, onTabChange, liveSegments, retranscribing, retranscribeMessage, format }: {
  details: RecordingWithSegments | null;
  loading: boolean;
  onChanged(): void;
  activeTab: Tab;
  onTabChange(tab: Tab): void;
  liveSegments?: RetranscriptionPartial[];
  retranscribing: boolean;
  retranscribeMessage: string;
  format: HistoryFormat;
}) {
  const t = useT();
  const lang = useLanguage();
  const [editingId, setEditingId] = useState<string | null>(null);
  const [editText, setEditText] = useState("");
  const [names, setNames] = useState<Record<string, string>>({});
  const [renaming, setRenaming] = useState<string | null>(null);
  const [renameText, setRenameText] = useState("");
  const [info, setInfo] = useState<OfflineInfo>(NO_INFO);
  const [copied, setCopied] = useState(false);
  const [methodOpen, setMethodOpen] = useState(false);
  const [resultOpen, setResultOpen] = useState(false);
  const [request, setRequest] = useState<GenerateRequest | null>(null);
  const [savedExists, setSavedExists] = useState(false);
  const [summaryCheck, setSummaryCheck] = useState(0);
  const [presetId, setPresetId] = useState("simple");
  const renameSaving = useRef(false);
  const body = useRef<HTMLDivElement | null>(null);

  const folder = details?.folder_path ?? null;
  useEffect(() => {
    let live = true;
    setNames({});
    setInfo(NO_INFO);
    if (!details || !folder) return;
    api_get_speaker_names<Record<string, string> | null>(folder).then((n) => live && setNames(n ?? {}), () => live && setNames({}));
    api_get_offline_recognition_info<Record<string, unknown> | null>(folder).then(
      (i) => {
        if (!live) return;
        setInfo({
          model: typeof i?.model === "string" ? i.model : "",
          duration: num(i?.duration_seconds),
          elapsed: num(i?.elapsed_seconds),
          warnings: Array.isArray(i?.warnings) ? (i.warnings as unknown[]).map(String) : [],
        });
      },
      () => live && setInfo(NO_INFO),
    );
    return () => {
      live = false;
    };
  }, [details, folder]);

  const recordingId = details?.id ?? null;
  useEffect(() => {
    let live = true;
    setSavedExists(false);
    if (!recordingId) return;
    summary_load<string | null>(recordingId, activeTab).then((s) => live && setSavedExists(typeof s === "string" && s !== ""), () => live && setSavedExists(false));
    return () => {
      live = false;
    };
  }, [details, recordingId, activeTab, summaryCheck]);

  useEffect(() => setEditingId(null), [activeTab]);

  const shown = useMemo(() => (details ? tabSegments(details.segments ?? [], activeTab) : []), [details, activeTab]);
  const speakers = useMemo(() => speakersOf(shown), [shown]);
  const transcript = useMemo(() => summaryTranscript(shown, names, t, format), [shown, names, t, format]);

  if (loading) return <Frame><Centre>{t.comLoading}</Centre></Frame>;
  if (!details) return <Frame><Centre>{t.histLoadDetailFailed}</Centre></Frame>;

  async function saveSegment(id: string) {
    try {
      await api_update_segment_text(id, editText.trim());
      setEditingId(null);
      toast.success(t.histSegmentSaved);
      onChanged();
    } catch {
      toast.error(t.histSegmentSaveFailed);
    }
  }

  async function saveSpeaker(id: string) {
    if (renameSaving.current) return;
    const name = renameText.trim();
    if (!folder) return;
    renameSaving.current = true;
    try {
      await api_set_speaker_name(folder, id, name);
      setNames((n) => {
        const next = { ...n };
        if (name) next[id] = name;
        else delete next[id];
        return next;
      });
      setRenaming(null);
    } catch (e) {
      toast.error(errorText(e));
    } finally {
      renameSaving.current = false;
    }
  }

  async function copyText() {
    const text = copyTranscriptText(shown, names, t, lang);
    if (!text.trim()) return;
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
      toast.success(t.histCopyTranscriptDone);
    } catch {
      toast.error(t.histCopyTranscriptFailed);
    }
  }

  const infoLine = activeTab === "offline" ? offlineInfoLine(info, t, lang) : "";
  const empty = shown.length === 0;
  // A summary or a copy of a transcript still being read would miss its end.
  const partial = details.partial === true;

  return (
    <Frame>
      <div className="flex items-center gap-1 border-b px-3">
        {(["realtime", "offline"] as const).map((tab) => (
          <button
            key={tab}
            type="button"
            data-testid={`tab-${tab}`}
            aria-pressed={activeTab === tab}
            onClick={() => onTabChange(tab)}
            className={cn("-mb-px border-b-2 px-3 py-2 text-sm", activeTab === tab ? "border-primary font-medium text-foreground" : "border-transparent text-muted-foreground hover:text-foreground")}
          >
            {tab === "realtime" ? t.histTabRealtime : t.histTabOffline}
          </button>
        ))}
        <div className="ml-auto">
          <ExportMenu key={activeTab} recordingId={details.id} source={activeTab === "offline" ? "offline_asr" : "realtime"} disabled={empty} />
        </div>
      </div>
      {infoLine && <div className="px-4 pt-2 text-xs text-muted-foreground" data-testid="offline-info">{infoLine}</div>}
      {activeTab === "offline" && info.warnings.length > 0 && (
        <div className="mx-4 mt-2 rounded-md border border-amber-300 bg-amber-50 px-3 py-2 text-xs text-amber-800" data-testid="offline-warnings">
          <div className="font-medium">{"⚠️ " + t.histOfflineWarningsTitle}</div>
          <ul className="ml-4 list-disc">{info.warnings.map((w, i) => <li key={i}>{w}</li>)}</ul>
        </div>
      )}
      <div className="flex flex-wrap items-center gap-2 px-4 py-2">
        <span title={empty ? t.sumNoTranscript : undefined}>
          <Button size="sm" disabled={empty || partial} onClick={() => setMethodOpen(true)} data-testid="summary-button">{t.sumButton}</Button>
        </span>
        <Button size="sm" variant="outline" disabled={empty || partial} title={t.histCopyTranscriptHint} onClick={() => void copyText()}>
          {copied ? <><Check />{t.histCopied}</> : <><Copy />{t.histCopyTranscript}</>}
        </Button>
        {savedExists && (
          <Button size="sm" variant="outline" onClick={() => { setRequest(null); setResultOpen(true); }}>{t.sumViewSaved}</Button>
        )}
      </div>
      <div ref={body} className="min-h-0 flex-1 overflow-y-auto px-4 pb-4" data-testid="detail-body">
        {activeTab === "offline" && speakers.length > 0 && (
          <div className="mb-2 flex flex-wrap items-center gap-1 text-xs" data-testid="speaker-legend">
            <span className="text-muted-foreground">{t.histSpeakerLegend}{colonOf(lang)}</span>
            {speakers.map((id) =>
              renaming === id ? (
                <input
                  key={id}
                  autoFocus
                  className="h-6 w-28 rounded border px-1 text-xs"
                  dir="auto"
                  maxLength={SPEAKER_NAME_MAX_CHARS}
                  value={renameText}
                  onChange={(e) => setRenameText(e.target.value)}
                  onBlur={() => void saveSpeaker(id)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") void saveSpeaker(id);
                    if (e.key === "Escape") setRenaming(null);
                  }}
                />
              ) : (
                <button key={id} type="button" title={t.histSpeakerRename} className="max-w-[12rem] truncate rounded-full bg-secondary px-2 py-0.5 hover:bg-accent" data-testid="speaker-chip"
                  onClick={() => { setRenaming(id); setRenameText(names[id] ?? ""); }}>
                  <bdi>{speakerName(id, names, t)}</bdi>
                </button>
              ),
            )}
          </div>
        )}
        {empty ? (
          <EmptyBody tab={activeTab} status={details.status ?? null} live={liveSegments} retranscribing={retranscribing} message={retranscribeMessage} format={format} />
        ) : (
          <SegmentList
            items={shown}
            keyOf={(s) => s.id}
            scroller={body}
            renderRow={(s, i) =>
            editingId === s.id ? (
              <div key={s.id} className="my-2 grid gap-2">
                <textarea
                  autoFocus
                  className="min-h-[64px] w-full rounded-md border p-2 text-sm"
                  value={editText}
                  onChange={(e) => setEditText(e.target.value)}
                  onKeyDown={(e) => e.key === "Escape" && setEditingId(null)}
                />
                <div className="flex justify-end gap-2">
                  <Button size="sm" variant="outline" onClick={() => setEditingId(null)}>{t.comCancel}</Button>
                  <Button size="sm" onClick={() => void saveSegment(s.id)}>{t.comSave}</Button>
                </div>
              </div>
            ) : (
              <div key={s.id} className="flex gap-3 py-1 text-sm" title={t.histDoubleClickEdit} data-testid="segment-row"
                onDoubleClick={() => { setEditingId(s.id); setEditText(s.text); }}>
                <span className="min-w-[50px] shrink-0 text-right text-xs tabular-nums text-muted-foreground">{format.formatSegmentTime(s.start_ms)}</span>
                <div className="min-w-0 flex-1">
                  {s.speaker && (i === 0 || shown[i - 1].speaker !== s.speaker) && (
                    <bdi className="mr-1 inline-block max-w-[12rem] truncate rounded bg-primary/10 px-1.5 align-bottom text-xs text-primary" data-testid="segment-speaker">{speakerName(s.speaker, names, t)}</bdi>
                  )}
                  <bdi data-testid="segment-text">{s.text}</bdi>
                  {s.translation ? <div className="text-xs text-muted-foreground" dir="auto">{s.translation}</div> : null}
                </div>
              </div>
            )}
          />
        )}
        {partial && <div className="py-2 text-center text-xs text-muted-foreground" data-testid="detail-more-loading">{t.comLoading}</div>}
      </div>
      <SummaryMethodDialog
        open={methodOpen}
        onOpenChange={setMethodOpen}
        transcript={transcript}
        promptId={presetId}
        onPromptChange={setPresetId}
        onGenerate={(r) => { setRequest(r); setResultOpen(true); }}
      />
      <SummaryResultDialog
        open={resultOpen}
        onOpenChange={setResultOpen}
        recordingId={details.id}
        title={details.title}
        source={activeTab}
        generate={request}
        onSaved={() => setSummaryCheck((n) => n + 1)}
      />
    </Frame>
  );
}

function Frame({ children }: { children: React.ReactNode }) {
  return <div className="flex h-full min-h-0 min-w-0 flex-1 flex-col rounded-lg border bg-background" data-testid="recording-detail">{children}</div>;
}

function Centre({ children }: { children: React.ReactNode }) {
  return <div className="flex flex-1 items-center justify-center text-sm text-muted-foreground">{children}</div>;
}

function EmptyBody({ tab, status, live, retranscribing, message, format }: {
  tab: Tab;
  status: string | null;
  live?: RetranscriptionPartial[];
  retranscribing: boolean;
  message: string;
  format: HistoryFormat;
}) {
  const t = useT();
  const box = (title: string, hint: string) => (
    <div className="mt-6 rounded-lg border border-dashed p-6 text-center">
      <div className="text-sm font-medium">{title}</div>
      <div className="mt-1 text-xs text-muted-foreground">{hint}</div>
    </div>
  );
  if (tab === "offline" && live && live.length > 0) {
    return (
      <div data-testid="live-partials">
        <div className="mb-2 text-xs text-muted-foreground">{`${t.histRetranscribing} ${live.length}/${live[live.length - 1].chunks_total ?? ""}`}</div>
        {live.map((p) => (
          <div key={p.chunk_index} className="flex gap-3 py-1 text-sm text-muted-foreground">
            <span className="min-w-[50px] text-right text-xs tabular-nums">{format.formatSegmentTime(p.start_ms ?? 0)}</span>
            <span>{p.text}</span>
          </div>
        ))}
      </div>
    );
  }
  if (tab === "offline" && retranscribing) {
    return (
      <div className="mt-6 flex flex-col items-center gap-2 rounded-lg border p-6 text-center text-sm">
        <Loader2 className="h-5 w-5 animate-spin text-primary" />
        <div>{t.histRetranscribing}</div>
        <div className="text-xs text-muted-foreground">{message || t.histRetranscribeRemoteSlow}</div>
      </div>
    );
  }
  if (tab === "offline") return box(t.histOfflineEmptyTitle, t.histOfflineEmptyHint);
  if (status === "pending") return box(t.histPendingTitle, t.histPendingHint);
  return <div className="mt-6 text-center text-sm text-muted-foreground">{t.histTranscriptEmpty}</div>;
}
