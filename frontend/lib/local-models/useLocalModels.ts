// The local model list of one page, its download progress, and the actions on it. Each page
// holds its own instance; the jobs run on in the native side when the page goes away.
"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import {
  cancel_model_download,
  download_model,
  get_downloadable_models,
  import_model_file,
  import_model_folder,
  on_model_download_progress,
} from "@/lib/bridge";
import { errorText, Subscriptions } from "@/lib/frame/subscriptions";
import { currentTexts, fill, languageStore, nativeText, type Texts } from "@/lib/i18n";
import { toast } from "@/lib/ui/toaster";
import type { DownloadableModel, DownloadProgress } from "./format";

const ENDED = new Set(["done", "error", "cancelled"]);

/** The progress map after one event: an ended job leaves it, any other stage replaces the entry. */
export function applyProgress(map: Record<string, DownloadProgress>, p: DownloadProgress): Record<string, DownloadProgress> {
  const next = { ...map };
  if (ENDED.has(p.stage)) delete next[p.modelId];
  else next[p.modelId] = p;
  return next;
}

export function isBusy(m: DownloadableModel, progress: Record<string, DownloadProgress>, importing: readonly string[]): boolean {
  return m.downloading === true || progress[m.id] !== undefined || importing.includes(m.id);
}

/** The reason a failed download names: the job's own text, else a plain "no reason given". */
export function downloadFailureReason(p: DownloadProgress): string {
  const text = typeof p.message === "string" ? p.message.trim() : "";
  const t = currentTexts();
  return text ? nativeText(t, text) : t.setDownloadFailedNoReason;
}

/** What failed for a model, until its next start: a download, or an import by file or by folder. */
export interface ModelFailure {
  job: "download" | "importFile" | "importFolder";
  reason: string;
}

/** The failure an "error" event reports: an import names itself, any other job is a download. */
export function failureOf(p: DownloadProgress): ModelFailure {
  const job = p.import === "folder" ? "importFolder" : p.import === "file" ? "importFile" : "download";
  return { job, reason: downloadFailureReason(p) };
}

/** The line a failed job leaves on its row, in the words of what failed. */
export function failureLine(f: ModelFailure, t: Texts): string {
  return fill(f.job === "download" ? t.setDownloadFailedReason : t.setImportFailed, { error: f.reason });
}

/** The toast an import result asks for, or null for a cancelled dialog. */
export function importOutcome(result: { status?: string; message?: string } | null): { kind: "success" | "error"; text: string } | null {
  const t = currentTexts();
  if (result?.status === "done") return { kind: "success", text: t.setImportDone };
  if (result?.status === "error") {
    const text = result.message ? nativeText(t, result.message) : fill(t.setImportFailed, { error: "" }).trim();
    return { kind: "error", text };
  }
  return null;
}

export function useLocalModels() {
  const [models, setModels] = useState<DownloadableModel[]>([]);
  const [loading, setLoading] = useState(true);
  const [progressMap, setProgressMap] = useState<Record<string, DownloadProgress>>({});
  const [importing, setImporting] = useState<string[]>([]);
  // Each job that ended in an error, until the model's next start.
  const [failures, setFailures] = useState<Record<string, ModelFailure>>({});
  const alive = useRef(true);

  const refresh = useCallback(async () => {
    let list: DownloadableModel[] = [];
    try {
      const answer = await get_downloadable_models<DownloadableModel[]>();
      list = Array.isArray(answer) ? answer : [];
    } catch {
      list = [];
    }
    if (!alive.current) return;
    setModels(list);
    setLoading(false);
  }, []);

  useEffect(() => {
    alive.current = true;
    const subs = new Subscriptions();
    void refresh();
    void subs.add(on_model_download_progress<DownloadProgress>((p) => {
      if (!p || typeof p.modelId !== "string") return;
      setProgressMap((map) => applyProgress(map, p));
      if (p.stage === "error") {
        const failure = failureOf(p);
        setFailures((map) => ({ ...map, [p.modelId]: failure }));
        // An import's own command answers with its failure, which its page shows as a toast.
        if (failure.job === "download") toast.error(failureLine(failure, currentTexts()));
      }
      if (ENDED.has(p.stage)) void refresh();
    }));
    return () => {
      alive.current = false;
      subs.close();
    };
  }, [refresh]);

  const forgetFailure = useCallback((modelId: string) => {
    setFailures((map) => {
      if (!(modelId in map)) return map;
      const next = { ...map };
      delete next[modelId];
      return next;
    });
  }, []);

  const startDownload = useCallback(async (modelId: string, sourceIndex?: number) => {
    forgetFailure(modelId);
    try {
      await download_model(modelId, sourceIndex ?? null);
    } catch (e) {
      toast.error(errorText(e));
    }
    await refresh();
  }, [refresh, forgetFailure]);

  const cancelDownload = useCallback(async (modelId: string) => {
    await cancel_model_download(modelId).catch(() => {});
    await refresh();
  }, [refresh]);

  const runImport = useCallback(async (modelId: string, folder: boolean) => {
    forgetFailure(modelId);
    setImporting((ids) => [...ids, modelId]);
    try {
      const result = folder
        ? await import_model_folder<{ status?: string; message?: string }>(modelId)
        : await import_model_file<{ status?: string; message?: string }>(modelId, languageStore.getState().language);
      const outcome = importOutcome(result);
      if (outcome) toast[outcome.kind](outcome.text);
    } catch (e) {
      toast.error(fill(currentTexts().setImportFailed, { error: errorText(e) }));
    }
    if (alive.current) setImporting((ids) => ids.filter((id) => id !== modelId));
    await refresh();
  }, [refresh, forgetFailure]);

  const importModel = useCallback((modelId: string) => runImport(modelId, false), [runImport]);
  const importModelFolder = useCallback((modelId: string) => runImport(modelId, true), [runImport]);
  const isModelBusy = useCallback((m: DownloadableModel) => isBusy(m, progressMap, importing), [progressMap, importing]);

  return { models, loading, progressMap, failures, refresh, startDownload, cancelDownload, importModel, importModelFolder, isModelBusy };
}

export type LocalModels = ReturnType<typeof useLocalModels>;
