"use client";

import { useRouter } from "next/navigation";
import { useEffect, useMemo, useRef, useState } from "react";
import { get_remote_enabled, shell_open, summary_get_config, summary_local_models, type SummaryApiConfig } from "@/lib/bridge";
import { useLanguage, useT } from "@/lib/i18n";
import {
  BUILTIN_SITES,
  buildPrompt,
  defaultOutputLanguage,
  isModifiedBuiltin,
  loadMethodOrder,
  loadOutputPrefs,
  loadPresets,
  loadSites,
  OUTPUT_LANGUAGES,
  prepareTranscript,
  reducePresets,
  remoteModelToSend,
  reorderMethods,
  saveMethodOrder,
  saveOutputPrefs,
  savePresets,
  saveSites,
  summaryRemoteModels,
  type AiSite,
  type Method,
  type OutputPrefs,
  type Preset,
} from "@/lib/history/summary";
import type { GenerateRequest } from "@/lib/history/summary-runs";
import { localModelName } from "@/lib/local-models";
import { remoteModelOptionLabel, useRemoteModelChoice, type RemoteModel } from "@/lib/remote-models";
import { Button } from "@/lib/ui/button";
import { cn } from "@/lib/ui/cn";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "@/lib/ui/dialog";
import { Input } from "@/lib/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/lib/ui/select";
import { toast } from "@/lib/ui/toaster";

export type { GenerateRequest };

interface LocalSummaryModel {
  id: string;
  displayName?: string;
  installed?: boolean;
}

const SUMMARY_CHOICE = { usage: "summary" as const };

export function SummaryMethodDialog({ open, onOpenChange, transcript, onGenerate, promptId, onPromptChange }: {
  open: boolean;
  onOpenChange(open: boolean): void;
  transcript: string;
  onGenerate(request: GenerateRequest): void;
  promptId: string;
  onPromptChange(id: string): void;
}) {
  const t = useT();
  const lang = useLanguage();
  const router = useRouter();
  const [order, setOrder] = useState<Method[]>(() => loadMethodOrder());
  const [method, setMethod] = useState<Method>(() => order[0]);
  const [presets, setPresets] = useState<Preset[]>([]);
  const [sites, setSites] = useState<AiSite[]>([]);
  const [prefs, setPrefs] = useState<OutputPrefs>({ lang: "en", extra: "" });
  const [apiConfig, setApiConfig] = useState<SummaryApiConfig | null>(null);
  const [remoteEnabled, setRemoteEnabled] = useState<boolean | null>(null);
  const [localModels, setLocalModels] = useState<LocalSummaryModel[] | null>(null);
  const [localChoice, setLocalChoice] = useState("");
  const [editText, setEditText] = useState("");
  const [showEdit, setShowEdit] = useState(true);
  const [adding, setAdding] = useState(false);
  const [addName, setAddName] = useState("");
  const [addContent, setAddContent] = useState("");
  const [managing, setManaging] = useState(false);
  const [siteName, setSiteName] = useState("");
  const [siteUrl, setSiteUrl] = useState("");
  const dragged = useRef<Method | null>(null);
  const remote = useRemoteModelChoice("summary", SUMMARY_CHOICE);
  const remoteModels = useMemo(() => summaryRemoteModels(remote.models as (RemoteModel & { protocol?: string })[]), [remote.models]);
  const remoteValue = remoteModelToSend(remote.value) ?? "";

  const prepared = useMemo(() => prepareTranscript(transcript), [transcript]);
  const chosen = presets.find((p) => p.id === promptId);

  useEffect(() => {
    if (!open) return;
    let live = true;
    const list = loadPresets(lang);
    setPresets(list);
    setSites(loadSites());
    setPrefs(loadOutputPrefs(lang));
    setShowEdit(true);
    const pick = list.find((p) => p.id === promptId) ?? list[0];
    if (pick.id !== promptId) onPromptChange(pick.id);
    setEditText(pick.content);
    summary_get_config<SummaryApiConfig | null>().then((c) => live && setApiConfig(c ?? null), () => live && setApiConfig(null));
    setRemoteEnabled(null);
    get_remote_enabled<boolean>().then((v) => live && setRemoteEnabled(v === true), () => live && setRemoteEnabled(false));
    setLocalModels(null);
    summary_local_models<LocalSummaryModel[]>().then(
      (l) => {
        if (!live) return;
        const models = Array.isArray(l) ? l : [];
        setLocalModels(models);
        setLocalChoice((c) => (models.some((m) => m.id === c && m.installed) ? c : models.find((m) => m.installed)?.id ?? ""));
      },
      () => live && setLocalModels([]),
    );
    return () => {
      live = false;
    };
  }, [open, lang]); // eslint-disable-line react-hooks/exhaustive-deps

  const installed = (localModels ?? []).filter((m) => m.installed);
  const blank = prepared.text.trim() === "";
  const ready =
    !blank &&
    ((method === "api" && apiConfig !== null) ||
      (method === "local" && installed.length > 0) ||
      (method === "remote" && remoteEnabled === true && remoteValue !== ""));

  function choosePreset(id: string) {
    onPromptChange(id);
    const p = presets.find((x) => x.id === id);
    if (p) setEditText(p.content);
  }

  function reload(select?: string) {
    const list = loadPresets(lang);
    setPresets(list);
    const id = select ?? promptId;
    const p = list.find((x) => x.id === id) ?? list[0];
    onPromptChange(p.id);
    setEditText(p.content);
  }

  function savePreset() {
    const list = loadPresets(lang).map((p) => (p.id === promptId ? { ...p, content: editText } : p));
    savePresets(list, lang);
    setPresets(list);
    setShowEdit(false);
    toast.success(t.sumPresetSaved);
  }

  function resetPreset() {
    savePresets(reducePresets(loadPresets(lang), lang).filter((p) => p.id !== promptId), lang);
    reload();
  }

  function deletePreset() {
    savePresets(reducePresets(loadPresets(lang), lang).filter((p) => p.id !== promptId), lang);
    setShowEdit(false);
    reload("simple");
  }

  function addPreset() {
    const name = addName.trim();
    const content = addContent.trim();
    if (!name || !content) return;
    const id = "custom-" + crypto.randomUUID();
    savePresets([...reducePresets(loadPresets(lang), lang), { id, name, content }], lang);
    setAdding(false);
    setAddName("");
    setAddContent("");
    reload(id);
    toast.success(t.sumPresetSaved);
  }

  function changeSites(next: AiSite[]) {
    setSites(next);
    saveSites(next);
  }

  async function copyAndOpen(site: AiSite) {
    try {
      await navigator.clipboard.writeText(buildPrompt(editText, prepared.text, prefs));
      await shell_open(site.url);
      toast.success(t.sumCopiedFull);
    } catch {
      toast.error(t.comError);
    }
  }

  function generate() {
    if (!ready) return;
    onGenerate({
      method,
      prompt: buildPrompt(editText, prepared.text, prefs),
      apiConfig,
      localModelId: method === "local" && localChoice ? localChoice : undefined,
      remoteModelId: method === "remote" ? remoteModelToSend(remote.value) : undefined,
    });
    onOpenChange(false);
  }

  const tabName: Record<Method, string> = { remote: t.sumTabRemote, local: t.sumTabLocal, api: t.sumTabApi, web: t.sumTabWeb };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="flex max-h-[92vh] max-w-2xl flex-col" data-testid="summary-method-dialog">
        <DialogHeader>
          <DialogTitle>{t.sumDialogTitle}</DialogTitle>
        </DialogHeader>
        <div className="flex gap-1 border-b" role="tablist">
          {order.map((m) => (
            <button
              key={m}
              type="button"
              role="tab"
              draggable
              aria-selected={method === m}
              data-method={m}
              onClick={() => setMethod(m)}
              onDragStart={() => (dragged.current = m)}
              onDragOver={(e) => e.preventDefault()}
              onDrop={() => {
                if (!dragged.current) return;
                const next = reorderMethods(order, dragged.current, m);
                dragged.current = null;
                setOrder(next);
                saveMethodOrder(next);
              }}
              className={cn("-mb-px border-b-2 px-3 py-1.5 text-sm", method === m ? "border-primary font-medium" : "border-transparent text-muted-foreground")}
            >
              {tabName[m]}
            </button>
          ))}
        </div>
        <MethodBox method={method} localModels={localModels} installed={installed} localChoice={localChoice} setLocalChoice={setLocalChoice}
          remoteEnabled={remoteEnabled} remoteLoading={remote.loading} remoteModels={remoteModels} remoteValue={remoteValue} setRemote={remote.set}
          onNavigate={(href) => { onOpenChange(false); router.push(href); }} />
        <div className="grid min-h-0 flex-1 gap-3 overflow-y-auto pr-1 text-sm">
          <div className="flex flex-wrap items-center gap-2">
            <span>{t.sumPromptPreset}</span>
            <Select value={chosen ? promptId : ""} onValueChange={choosePreset}>
              <SelectTrigger className="h-8 w-56" aria-label={t.sumPromptPreset}><SelectValue /></SelectTrigger>
              <SelectContent>
                {presets.map((p) => <SelectItem key={p.id} value={p.id}>{p.name}</SelectItem>)}
              </SelectContent>
            </Select>
            <Button size="sm" variant="outline" onClick={() => setShowEdit((v) => !v)}>{t.sumPromptEdit}</Button>
            <Button size="sm" variant="outline" onClick={() => setAdding((v) => !v)}>{t.sumAddPreset}</Button>
          </div>
          {showEdit && (
            <div className="grid gap-2">
              <textarea className="min-h-[140px] w-full rounded-md border p-2 font-mono text-xs" value={editText} onChange={(e) => setEditText(e.target.value)} aria-label={t.sumPromptEdit} />
              <div className="flex justify-end gap-2">
                {chosen?.builtin && isModifiedBuiltin(chosen, lang) && <Button size="sm" variant="outline" onClick={resetPreset}>{t.sumResetPreset}</Button>}
                {chosen && !chosen.builtin && <Button size="sm" variant="destructive" onClick={deletePreset}>{t.comDelete}</Button>}
                <Button size="sm" onClick={savePreset}>{t.comSave}</Button>
              </div>
            </div>
          )}
          <div className="grid gap-2 rounded-md border border-dashed p-3">
            <div className="flex items-center gap-2">
              <span className="font-medium">{t.sumOutputLanguageLabel}</span>
              <span className="ml-auto" />
              <Button size="sm" variant="ghost" onClick={() => { const p = { lang: defaultOutputLanguage(lang), extra: "" }; setPrefs(p); saveOutputPrefs(p); toast.success(t.sumPresetSaved); }}>{t.sumResetPreset}</Button>
              <Button size="sm" variant="outline" onClick={() => { const p = { lang: prefs.lang, extra: prefs.extra.trim() }; setPrefs(p); saveOutputPrefs(p); toast.success(t.sumPresetSaved); }}>{t.comSave}</Button>
            </div>
            <div className="text-xs text-muted-foreground">{t.sumOutputLanguageHint}</div>
            <Select value={prefs.lang} onValueChange={(v) => setPrefs((p) => ({ ...p, lang: v }))}>
              <SelectTrigger className="h-8 w-64" aria-label={t.sumOutputLanguageLabel}><SelectValue /></SelectTrigger>
              <SelectContent>
                {OUTPUT_LANGUAGES.map((l) => <SelectItem key={l.id} value={l.id}>{`${l.native} (${l.english})`}</SelectItem>)}
              </SelectContent>
            </Select>
            <label className="grid gap-1">
              <span>{t.sumExtraLabel}</span>
              <textarea className="min-h-[56px] rounded-md border p-2 text-xs" placeholder={t.sumExtraPlaceholder} value={prefs.extra} onChange={(e) => setPrefs((p) => ({ ...p, extra: e.target.value }))} />
            </label>
          </div>
          {adding && (
            <div className="grid gap-2 rounded-md border p-3">
              <Input placeholder={t.sumPresetName} value={addName} onChange={(e) => setAddName(e.target.value)} />
              <textarea className="min-h-[100px] rounded-md border p-2 text-xs" value={addContent} onChange={(e) => setAddContent(e.target.value)} />
              <div className="flex justify-end gap-2">
                <Button size="sm" variant="outline" onClick={() => setAdding(false)}>{t.comCancel}</Button>
                <Button size="sm" disabled={!addName.trim() || !addContent.trim()} onClick={addPreset}>{t.comSave}</Button>
              </div>
            </div>
          )}
          {method === "web" && (
            <div className="grid gap-2">
              <div className="text-xs text-muted-foreground">{t.sumWebHint}</div>
              <div className="max-h-[180px] overflow-y-auto rounded-md border">
                {sites.map((s) => (
                  <div key={s.id} className="flex items-center gap-2 border-b px-3 py-1.5 last:border-b-0">
                    <span className="font-medium">{s.name}</span>
                    <span className="min-w-0 flex-1 truncate text-xs text-muted-foreground">{s.url}</span>
                    <Button size="sm" variant="outline" onClick={() => void copyAndOpen(s)}>{t.sumCopyAndOpen}</Button>
                  </div>
                ))}
              </div>
              <button type="button" className="w-fit text-xs text-primary underline" onClick={() => setManaging((v) => !v)}>{t.sumSitesManage}</button>
              {managing && (
                <div className="grid gap-1">
                  {sites.map((s, i) => (
                    <div key={s.id} className="flex gap-1">
                      <Input className="h-8" placeholder={t.sumSiteName} value={s.name} onChange={(e) => changeSites(sites.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)))} />
                      <Input className="h-8" placeholder={t.sumSiteUrl} value={s.url} onChange={(e) => changeSites(sites.map((x, j) => (j === i ? { ...x, url: e.target.value } : x)))} />
                      {!s.builtin && <Button size="sm" variant="ghost" title={t.comDelete} onClick={() => changeSites(sites.filter((_, j) => j !== i))}>✕</Button>}
                    </div>
                  ))}
                  <div className="flex gap-1">
                    <Input className="h-8" placeholder={t.sumSiteName} value={siteName} onChange={(e) => setSiteName(e.target.value)} />
                    <Input className="h-8" placeholder={t.sumSiteUrl} value={siteUrl} onChange={(e) => setSiteUrl(e.target.value)} />
                    <Button size="sm" variant="outline" onClick={() => {
                      if (!siteName.trim() || !siteUrl.trim()) return;
                      changeSites([...sites, { id: crypto.randomUUID(), name: siteName.trim(), url: siteUrl.trim() }]);
                      setSiteName("");
                      setSiteUrl("");
                    }}>{t.sumAddSite}</Button>
                  </div>
                  <Button size="sm" variant="ghost" className="w-fit" onClick={() => changeSites(BUILTIN_SITES.map((s) => ({ ...s })))}>{t.sumResetSites}</Button>
                </div>
              )}
            </div>
          )}
          {method === "api" && (
            <div className="grid gap-2">
              {apiConfig && <div className="text-xs text-muted-foreground">{`${apiConfig.endpoint} · ${apiConfig.model}`}</div>}
              <div className="flex items-center gap-2 text-xs">
                <span>{t.sumApiConfigGuide}</span>
                <Button size="sm" variant="outline" onClick={() => { onOpenChange(false); router.push("/settings?tab=customApi"); }}>{t.sumGoSettings}</Button>
              </div>
            </div>
          )}
          {prepared.truncated && method !== "web" && <div className="text-xs text-amber-700">{t.sumTruncated}</div>}
        </div>
        <div className="flex justify-end gap-2">
          {method !== "web" && <Button disabled={!ready} onClick={generate} data-testid="summary-generate">{t.sumGenerate}</Button>}
          <Button variant="outline" onClick={() => onOpenChange(false)}>{t.comClose}</Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}

function MethodBox({ method, localModels, installed, localChoice, setLocalChoice, remoteEnabled, remoteLoading, remoteModels, remoteValue, setRemote, onNavigate }: {
  method: Method;
  localModels: LocalSummaryModel[] | null;
  installed: LocalSummaryModel[];
  localChoice: string;
  setLocalChoice(id: string): void;
  remoteEnabled: boolean | null;
  remoteLoading: boolean;
  remoteModels: RemoteModel[];
  remoteValue: string;
  setRemote(id: string): void;
  onNavigate(href: string): void;
}) {
  const t = useT();
  if (method === "local") {
    if (localModels === null) return <div className="text-sm text-muted-foreground">{t.comLoading}</div>;
    if (installed.length === 0) {
      return (
        <div className="flex items-center gap-2 text-sm">
          <span>{t.sumLocalNotInstalled}</span>
          <Button size="sm" variant="outline" onClick={() => onNavigate("/settings")}>{t.sumDownloadInSettings}</Button>
        </div>
      );
    }
    if (installed.length === 1) return <div className="text-sm">{`${t.sumLocalModel} · ${localModelName(installed[0].id, t, installed[0].displayName)}`}</div>;
    return (
      <div className="flex items-center gap-2 text-sm">
        <span>{t.sumLocalModel}</span>
        <Select value={localChoice} onValueChange={setLocalChoice}>
          <SelectTrigger className="h-8 w-64"><SelectValue /></SelectTrigger>
          <SelectContent>{installed.map((m) => <SelectItem key={m.id} value={m.id}>{localModelName(m.id, t, m.displayName)}</SelectItem>)}</SelectContent>
        </Select>
      </div>
    );
  }
  if (method === "remote") {
    return (
      <div className="grid gap-2 text-sm">
        <div className="text-xs text-muted-foreground">{t.sumRemoteHint}</div>
        {remoteEnabled === null || remoteLoading ? (
          <div className="text-muted-foreground">{t.comLoading}</div>
        ) : remoteEnabled && remoteValue ? (
          <div className="flex items-center gap-2">
            <span>{t.sumApiModel}</span>
            <Select value={remoteValue} onValueChange={setRemote}>
              <SelectTrigger className="h-8 w-72"><SelectValue /></SelectTrigger>
              <SelectContent>{remoteModels.map((m) => <SelectItem key={m.id} value={m.id}>{remoteModelOptionLabel(m, t)}</SelectItem>)}</SelectContent>
            </Select>
          </div>
        ) : (
          <div className="flex items-center gap-2">
            <span>{t.sumRemoteNeedConfig}</span>
            <Button size="sm" variant="outline" onClick={() => onNavigate("/account")}>{t.navAccount}</Button>
          </div>
        )}
      </div>
    );
  }
  return null;
}
