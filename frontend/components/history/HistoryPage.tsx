"use client";

import { Pencil } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  api_delete_recording,
  api_get_recordings,
  api_save_recording_title,
  cancel_retranscription_command,
  open_recording_folder,
  sherpa_onnx_get_models,
  start_retranscription_command,
} from "@/lib/bridge";
import { errorText } from "@/lib/frame/subscriptions";
import { colonOf, fill, nativeText, useHydrated, useLanguage, useT } from "@/lib/i18n";
import {
  defaultOfflineChoice,
  historyFormat,
  initialTab,
  limitTitle,
  LOCALES,
  offlineProvider,
  sourceLabel,
  statusBadge,
  type Recording,
  type RecordingWithSegments,
  type Tab,
} from "@/lib/history/format";
import { loadRecordingDetail } from "@/lib/history/detail-loader";
import { recordingActions, recordingStore } from "@/lib/recording/store";
import { retranscriptionActions, retranscriptionStore } from "@/lib/retranscription/store";
import { normaliseAsrChoice, useSpeechModelOptions } from "@/lib/speech-models";
import { useStore } from "@/lib/store";
import { Badge } from "@/lib/ui/badge";
import { Button } from "@/lib/ui/button";
import { toast } from "@/lib/ui/toaster";
import { ImportAudioButton } from "./ImportAudioButton";
import { ConfirmDialog } from "@/lib/ui/confirm-dialog";
import { MergeRecordingsDialog } from "./MergeRecordingsDialog";
import { OfflineButtons, OfflineModelDialog, OfflineStatusLine, type OfflineRunView } from "./OfflineControls";
import { RecordingDetail } from "./RecordingDetail";
import { RecordingList } from "./RecordingList";

export function HistoryPage() {
  const t = useT();
  const lang = useLanguage();
  const hydrated = useHydrated();
  const format = useMemo(() => historyFormat(hydrated ? LOCALES[lang] : "en-US"), [hydrated, lang]);
  const [recordings, setRecordings] = useState<Recording[]>([]);
  // Until the first list answer settles, an empty list means "not known yet", not "none".
  const [listSettled, setListSettled] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [details, setDetails] = useState<RecordingWithSegments | null>(null);
  const [loadingDetails, setLoadingDetails] = useState(false);
  const [editingTitle, setEditingTitle] = useState(false);
  const [titleCut, setTitleCut] = useState(false);
  const [titleText, setTitleText] = useState("");
  const [activeTab, setActiveTab] = useState<Tab>("realtime");
  const [pending, setPending] = useState<string | null>(null);
  const [ticked, setTicked] = useState<string[]>([]);
  const [mergeOpen, setMergeOpen] = useState(false);
  // The recording a delete asks about; the question stays with it if the selection moves on.
  const [deleteAsked, setDeleteAsked] = useState<{ id: string; title: string } | null>(null);
  const [offlineChoice, setOfflineChoice] = useState("");
  const [dialogChoice, setDialogChoice] = useState("");
  const [modelDialog, setModelDialog] = useState(false);
  const [language, setLanguage] = useState("auto");
  const explicitChoice = useRef(false);
  const selectedRef = useRef<string | null>(null);
  const options = useSpeechModelOptions("offline", t);
  const selectedModel = useStore(recordingStore, (s) => s.selectedModel);
  const run = useStore(retranscriptionStore, (s) => s);

  const loadList = useCallback(async () => {
    try {
      const list = await api_get_recordings<Recording[]>();
      setRecordings(Array.isArray(list) ? list : []);
    } catch {
      toast.error(t.histLoadListFailed);
    }
    setListSettled(true);
  }, [t]);

  const loadDetail = useCallback(async (id: string) => {
    setLoadingDetails(true);
    try {
      let shown = false;
      const show = (d: RecordingWithSegments) => {
        setDetails(d);
        if (!shown) setActiveTab(initialTab(d.segments));
        shown = true;
        setLoadingDetails(false);
      };
      const d = await loadRecordingDetail(id, () => selectedRef.current === id, show);
      if (!d || selectedRef.current !== id) return;
      show(d);
    } catch {
      if (selectedRef.current !== id) return;
      setDetails(null);
      toast.error(t.histLoadDetailFailed);
    } finally {
      if (selectedRef.current === id) setLoadingDetails(false);
    }
  }, [t]);

  const select = useCallback((id: string | null) => {
    selectedRef.current = id;
    setSelectedId(id);
    setEditingTitle(false);
    explicitChoice.current = false;
    if (id === null) {
      setDetails(null);
      setLoadingDetails(false);
    } else {
      void loadDetail(id);
    }
  }, [loadDetail]);

  // Opening the page: the list, the local models, then a recording just saved elsewhere.
  useEffect(() => {
    void loadList();
    sherpa_onnx_get_models().then((m) => recordingActions.setModels(m), () => {});
    const latest = recordingStore.getState().latestRecordingId;
    if (latest) {
      recordingActions.setLatestRecordingId(null);
      setPending(latest);
    }
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (pending && recordings.some((r) => r.id === pending)) {
      setPending(null);
      select(pending);
    }
    setTicked((list) => {
      const kept = list.filter((id) => recordings.some((r) => r.id === id));
      return kept.length === list.length ? list : kept;
    });
  }, [recordings, pending, select]);

  // A finished offline run: the list and, when it is the one shown, its detail.
  const tick = run.completionTick;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    void loadList();
    const finished = retranscriptionStore.getState().lastResult?.meetingId;
    if (finished && finished === selectedRef.current) void loadDetail(finished);
  }, [tick]); // eslint-disable-line react-hooks/exhaustive-deps

  // The default offline choice, unless the user confirmed one for this recording.
  useEffect(() => {
    if (!details || explicitChoice.current) return;
    setOfflineChoice(defaultOfflineChoice([details.asr_engine, selectedModel], options.isValid, normaliseAsrChoice, options.defaultChoice()));
  }, [details, selectedModel, options.isValid, options.defaultChoice]); // eslint-disable-line react-hooks/exhaustive-deps

  const runMessage = nativeText(t, run.message);
  const runView: OfflineRunView = {
    thisOne: run.meetingId !== null && run.meetingId === selectedId,
    other: run.meetingId !== null && run.meetingId !== selectedId,
    progress: run.progress,
    message: runMessage,
    stopping: run.stopping,
  };

  async function saveTitle() {
    setEditingTitle(false);
    if (!details) return;
    const title = titleText.trim();
    if (!title || title === details.title) return;
    try {
      await api_save_recording_title(details.id, title);
      setDetails((d) => (d && d.id === details.id ? { ...d, title } : d));
      void loadList();
      toast.success(t.histTitleSaved);
    } catch {
      toast.error(t.histSaveTitleFailed);
    }
  }

  async function remove(id: string) {
    setDeleteAsked(null);
    try {
      await api_delete_recording(id);
      toast.success(t.histDeleted);
      if (selectedRef.current === id) select(null);
      void loadList();
    } catch {
      toast.error(t.histDeleteFailed);
    }
  }

  async function startOffline(choice: string) {
    if (!details) return;
    if (!details.folder_path) {
      toast.error(t.histRetranscribeNoFolder);
      return;
    }
    if (!choice) {
      toast.error(t.histRetranscribeNoModel);
      return;
    }
    const normalised = normaliseAsrChoice(choice);
    const model = normalised === "remote" ? options.remoteAsr.value : normalised;
    if (!model) {
      toast.error(t.histRetranscribeNoModel);
      return;
    }
    retranscriptionActions.start(details.id);
    setActiveTab("offline");
    try {
      await start_retranscription_command(details.id, details.folder_path, model, offlineProvider(normalised), language || "auto");
    } catch (e) {
      retranscriptionActions.conclude();
      toast.error(t.histRetranscribeStartFailed, { description: errorText(e) });
    }
  }

  async function stopOffline() {
    retranscriptionActions.setStopping(true);
    try {
      await cancel_retranscription_command();
    } catch {
      retranscriptionActions.setStopping(false);
    }
  }

  const onTick = useCallback((id: string) => setTicked((l) => (l.includes(id) ? l.filter((x) => x !== id) : [...l, id])), []);
  const onOpenFolder = useCallback((id: string) => {
    open_recording_folder(id).catch(() => toast.error(t.histOpenFolderFailed));
  }, [t]);
  const onImported = useCallback((id: string) => {
    void loadList();
    setPending(id);
  }, [loadList]);

  const ready = details !== null && !loadingDetails;
  const badge = details ? statusBadge(details.status, t) : null;
  const mergeList = recordings.filter((r) => ticked.includes(r.id));

  return (
    <div className="flex h-full min-h-0 flex-col gap-3 overflow-hidden p-4" data-testid="history-page">
      <div className="flex shrink-0 items-start justify-between gap-4">
        <div>
          <h1 className="text-xl font-semibold">{t.histPageTitle}</h1>
          <p className="text-sm text-muted-foreground">{t.histPageSubtitle}</p>
        </div>
        {ready && details && (
          <div className="flex min-w-0 flex-col items-end gap-1" data-testid="detail-header">
            <div className="flex items-center gap-2">
              {editingTitle ? (
                <input
                  autoFocus
                  className="h-8 w-[260px] rounded-md border px-2 text-sm"
                  value={titleText}
                  aria-label={t.histEditTitle}
                  onChange={(e) => {
                    const cut = limitTitle(e.target.value);
                    setTitleText(cut.text);
                    setTitleCut(cut.cut);
                  }}
                  onBlur={() => void saveTitle()}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") void saveTitle();
                    if (e.key === "Escape") setEditingTitle(false);
                  }}
                />
              ) : (
                <>
                  <span className="max-w-[320px] truncate font-medium" data-testid="detail-title" dir="auto">{details.title}</span>
                  <Button size="icon" variant="ghost" className="h-7 w-7" title={t.histEditTitle} aria-label={t.histEditTitle}
                    onClick={() => { setTitleText(details.title); setTitleCut(false); setEditingTitle(true); }}>
                    <Pencil />
                  </Button>
                </>
              )}
            </div>
            {editingTitle && titleCut && <div className="text-xs text-amber-600" role="status" data-testid="title-cut">{t.histTitleTooLong}</div>}
            <div className="text-xs text-muted-foreground" data-testid="detail-meta">
              {format.formatCreatedAtFull(details.created_at)}
              {" · "}
              {fill(t.histMetaDuration, { duration: format.formatDurationMs(details.duration_ms) })}
              {" · "}
              {sourceLabel(details.source, t)}
              {details.asr_engine ? ` · ${t.histRealtimeEngineLabel}${colonOf(lang)}${details.asr_engine}` : ""}
            </div>
            {badge && <Badge variant={badge.variant}>{badge.text}</Badge>}
            <div className="flex items-center gap-2">
              {details.folder_path && (
                <OfflineButtons
                  run={runView}
                  onOpen={() => {
                    setDialogChoice(offlineChoice && options.isValid(offlineChoice) ? offlineChoice : options.defaultChoice());
                    setModelDialog(true);
                  }}
                  onStop={() => void stopOffline()}
                />
              )}
              <Button size="sm" variant="destructive" onClick={() => setDeleteAsked({ id: details.id, title: details.title })} data-testid="delete-recording">{t.comDelete}</Button>
            </div>
            <OfflineStatusLine run={runView} remoteChoice={normaliseAsrChoice(offlineChoice) === "remote"} />
          </div>
        )}
      </div>
      {runView.thisOne && (
        <div className="h-1 w-full shrink-0 overflow-hidden rounded bg-muted" data-testid="offline-progress">
          <div className="h-full bg-primary transition-all" style={{ width: `${run.progress ?? 0}%` }} />
        </div>
      )}
      <div className="flex min-h-0 flex-1 gap-3">
        <RecordingList
          recordings={recordings}
          loading={!listSettled}
          selectedId={selectedId}
          onSelect={select}
          ticked={ticked}
          onTick={onTick}
          onClearTicked={() => setTicked([])}
          onMerge={() => {
            if (ticked.length < 2) toast.error(t.histMergeNeedTwo);
            else setMergeOpen(true);
          }}
          onOpenFolder={onOpenFolder}
          format={format}
          footer={<ImportAudioButton onImported={onImported} />}
        />
        {selectedId !== null ? (
          <RecordingDetail
            details={details}
            loading={loadingDetails}
            onChanged={() => selectedRef.current && void loadDetail(selectedRef.current)}
            activeTab={activeTab}
            onTabChange={setActiveTab}
            liveSegments={runView.thisOne ? run.partials : undefined}
            retranscribing={runView.thisOne}
            retranscribeMessage={runMessage}
            format={format}
          />
        ) : (
          <div className="flex flex-1 flex-col items-center justify-center rounded-lg border border-dashed text-center" data-testid="no-selection">
            <div className="text-sm font-medium">{t.histNoSelection}</div>
            <div className="text-xs text-muted-foreground">{t.histNoSelectionHint}</div>
          </div>
        )}
      </div>
      <ConfirmDialog
        open={deleteAsked !== null}
        title={t.comDelete}
        message={deleteAsked ? fill(t.histDeleteConfirm, { title: deleteAsked.title }) : ""}
        confirmLabel={t.comDelete}
        onCancel={() => setDeleteAsked(null)}
        onConfirm={() => { if (deleteAsked) void remove(deleteAsked.id); }}
      />
      <MergeRecordingsDialog
        open={mergeOpen}
        onOpenChange={setMergeOpen}
        recordings={mergeList}
        format={format}
        onMerged={(id) => {
          setTicked([]);
          void loadList();
          setPending(id);
        }}
      />
      <OfflineModelDialog
        open={modelDialog}
        onOpenChange={setModelDialog}
        choice={dialogChoice}
        onChoice={setDialogChoice}
        language={language}
        onLanguage={setLanguage}
        isValid={options.isValid}
        onConfirm={() => {
          explicitChoice.current = true;
          const c = normaliseAsrChoice(dialogChoice);
          setOfflineChoice(c);
          setModelDialog(false);
          void startOffline(c);
        }}
      />
    </div>
  );
}
