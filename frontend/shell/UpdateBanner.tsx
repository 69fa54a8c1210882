"use client";

import { Rocket } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { app_version, fetch_remote_messages, hasShell, open_external_url } from "@/lib/bridge";
import { fullInstallerUrl } from "@/lib/frame/notices";
import { fill, pickLang, useLanguage, useT } from "@/lib/i18n";
import { safeStorage } from "@/lib/store";
import { Button } from "@/lib/ui/button";
import { downloadPercent, isNewerVersion, useUpdaterController } from "@/lib/updater";
import { NEVER_REMIND_KEY } from "@/lib/updater/notices";
import { ConfirmNeverDialog, StripClose } from "./ConfirmNeverDialog";

interface LatestVersion {
  version: string;
  release_notes?: string;
  download_url?: string;
}

const REFRESH_MS = 60_000;

export function UpdateBanner() {
  const t = useT();
  const lang = useLanguage();
  const { controller, phase } = useUpdaterController({ autoCheck: false });
  const [neverRemind, setNeverRemind] = useState(false);
  const [running, setRunning] = useState("");
  const [latest, setLatest] = useState<LatestVersion | null>(null);
  const [closedFor, setClosedFor] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const checked = useRef(false);

  useEffect(() => {
    setNeverRemind(safeStorage.get(NEVER_REMIND_KEY) === "1");
    if (!hasShell()) return;
    void app_version().then((v) => setRunning(String(v ?? "")), () => {});
  }, []);

  useEffect(() => {
    if (!running) return;
    const fetchLatest = () => {
      void fetch_remote_messages<{ latestVersion?: LatestVersion | null }>(lang).then((m) => {
        const found = m?.latestVersion;
        if (found && typeof found.version === "string" && isNewerVersion(found.version, running)) setLatest(found);
      }, () => {});
    };
    fetchLatest();
    const timer = setInterval(fetchLatest, REFRESH_MS);
    return () => clearInterval(timer);
  }, [running, lang]);

  const shown = !neverRemind && latest !== null && running !== "" && isNewerVersion(latest.version, running) && closedFor !== latest.version;

  useEffect(() => {
    if (!shown || checked.current) return;
    checked.current = true;
    void controller.checkNow();
  }, [shown, controller]);

  if (!shown || !latest) return null;
  const notes = latest.release_notes ? pickLang(latest.release_notes, lang) : "";
  const download = () => void open_external_url(latest.download_url || fullInstallerUrl).catch(() => {});
  const confirmNever = () => {
    safeStorage.set(NEVER_REMIND_KEY, "1");
    setNeverRemind(true);
    setConfirming(false);
  };

  return (
    <div className="flex shrink-0 items-center gap-3 bg-emerald-600 px-4 py-1.5 text-xs text-white" data-testid="update-banner">
      <Rocket className="h-4 w-4 shrink-0" aria-hidden="true" />
      <span className="min-w-0 flex-1 truncate">
        {fill(t.updNewVersion, { version: latest.version })}
        {fill(t.updCurrentVersion, { version: running })}
        {notes ? ` · ${notes}` : ""}
      </span>
      {phase.kind === "available" ? (
        <Button size="sm" className="h-6 shrink-0 bg-white px-2 text-emerald-700 hover:bg-white/90" onClick={() => void controller.installNow()}>
          {t.setUpdNow}
        </Button>
      ) : null}
      {phase.kind === "downloading" ? (
        <span className="shrink-0">{fill(t.setUpdDownloading, { percent: downloadPercent(phase.received, phase.total) ?? 0 })}</span>
      ) : null}
      {phase.kind === "installing" ? <span className="shrink-0">{t.setUpdInstalling}</span> : null}
      {phase.kind === "error" ? <span className="min-w-0 shrink truncate" title={phase.message}>{t.setUpdManualHint}</span> : null}
      <button type="button" className="shrink-0 underline underline-offset-2" onClick={download}>{t.comDownload}</button>
      <button type="button" className="shrink-0 opacity-70 hover:opacity-100" onClick={() => setConfirming(true)}>{t.comNeverRemind}</button>
      <StripClose label={t.comClose} onClick={() => setClosedFor(latest.version)} />
      <ConfirmNeverDialog open={confirming} onOpenChange={setConfirming} title={t.updNeverTitle} description={t.updNeverDesc} onConfirm={confirmNever} />
    </div>
  );
}
