"use client";

import { CheckCircle2, RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";
import { app_version, get_build_info, open_external_url } from "@/lib/bridge";
import { fullInstallerUrl, privacyUrl, SITE_URL, termsUrl } from "@/lib/frame/notices";
import { fill, LOCALE_TAGS, useLanguage, useT } from "@/lib/i18n";
import { Button } from "@/lib/ui/button";
import { SectionCard } from "@/lib/ui/section-card";
import { downloadPercent, useUpdaterController, type UpdatePhase, type UpdaterController } from "@/lib/updater";
import { onTrayCheck } from "@/lib/updater/tray-check";

const open = (url: string) => void open_external_url(url).catch(() => {});

export function AboutSection() {
  const t = useT();
  const lang = useLanguage();
  const [version, setVersion] = useState("");
  const [builtAt, setBuiltAt] = useState<Date | null>(null);

  useEffect(() => {
    void app_version().then((v) => setVersion(String(v ?? "")), () => {});
    void get_build_info<{ exeModifiedUnix?: number | null }>().then((b) => {
      if (typeof b?.exeModifiedUnix === "number") setBuiltAt(new Date(b.exeModifiedUnix * 1000));
    }, () => {});
  }, []);

  const row = "rounded-md border p-3";
  return (
    <SectionCard title={t.setAboutTitle} description={t.setAboutDesc}>
      <div className="space-y-3">
        <div className={row}>
          <div className="text-xs text-muted-foreground">{t.setAboutVersion}</div>
          <div className="text-sm font-medium">
            Quorumlane v{version || "—"}
            {builtAt ? <span className="ml-2 text-xs font-normal text-muted-foreground">{fill(t.setAboutBuiltAt, { time: builtAt.toLocaleString(LOCALE_TAGS[lang]) })}</span> : null}
          </div>
        </div>
        <div className={row}>
          <div className="text-xs text-muted-foreground">{t.setAboutLegal}</div>
          <div className="flex gap-3 text-sm">
            <button type="button" className="text-primary hover:underline" onClick={() => open(termsUrl(lang))}>{t.welTermsLink}</button>
            <button type="button" className="text-primary hover:underline" onClick={() => open(privacyUrl(lang))}>{t.welPrivacyLink}</button>
          </div>
        </div>
        <div className={row}>
          <div className="text-sm font-medium">{t.setAboutChangelogTitle}</div>
          <p className="whitespace-pre-line text-xs text-muted-foreground">{t.setAboutChangelog}</p>
        </div>
        <UpdateRow />
        <div className={`${row} flex flex-wrap gap-2`}>
          {SITE_URL ? <Button size="sm" variant="outline" title={SITE_URL} onClick={() => open(SITE_URL)}>{t.setAboutWebsite}</Button> : null}
          <Button size="sm" variant="outline" title={fullInstallerUrl} onClick={() => open(fullInstallerUrl)}>{t.setAboutDownload}</Button>
        </div>
      </div>
    </SectionCard>
  );
}

/** The update row: its controller lives as long as the about tab and checks only when asked. */
function UpdateRow() {
  const t = useT();
  const { controller, phase } = useUpdaterController({ autoCheck: false });
  useEffect(() => onTrayCheck(() => void controller.checkNow()), [controller]);
  const busy = phase.kind === "checking" || phase.kind === "downloading" || phase.kind === "installing";
  return (
    <div className="space-y-2 rounded-md border p-3" data-testid="update-row">
      <div className="flex flex-wrap items-center gap-3">
        <Button size="sm" variant="outline" disabled={busy} onClick={() => void controller.checkNow()}>
          <RefreshCw className={phase.kind === "checking" ? "animate-spin" : undefined} />
          {phase.kind === "checking" ? t.setAboutChecking : t.setAboutCheckUpdate}
        </Button>
        <UpdateStatus phase={phase} />
      </div>
      <UpdateDetails phase={phase} controller={controller} />
    </div>
  );
}

function UpdateStatus({ phase }: { phase: UpdatePhase }) {
  const t = useT();
  switch (phase.kind) {
    case "latest":
      return <span className="text-sm text-muted-foreground">{t.setAboutUpToDate}</span>;
    case "available":
      return (
        <span className="inline-flex items-center gap-1 text-sm text-emerald-600">
          <CheckCircle2 className="h-4 w-4" />
          {fill(t.setUpdFound, { version: phase.version })}
        </span>
      );
    case "downloading":
      return <span className="text-sm">{fill(t.setUpdDownloading, { percent: downloadPercent(phase.received, phase.total) ?? 0 })}</span>;
    case "installing":
      return <span className="text-sm">{t.setUpdInstalling}</span>;
    case "error":
      return <span className="text-sm text-destructive">{t.setAboutCheckFailed}</span>;
    default:
      return null;
  }
}

function UpdateDetails({ phase, controller }: { phase: UpdatePhase; controller: UpdaterController }) {
  const t = useT();
  if (phase.kind === "available") {
    return (
      <div className="space-y-2">
        <Button size="sm" onClick={() => void controller.installNow()}>{t.setUpdNow}</Button>
        {phase.notes ? <p className="whitespace-pre-line break-words text-xs text-muted-foreground">{phase.notes}</p> : null}
      </div>
    );
  }
  if (phase.kind === "downloading") {
    const percent = downloadPercent(phase.received, phase.total);
    return (
      <div className="h-1.5 w-full overflow-hidden rounded-full bg-muted" data-testid="update-progress">
        {percent === undefined ? (
          <div className="h-full w-full animate-pulse bg-primary" />
        ) : (
          <div className="h-full bg-primary transition-all" style={{ width: `${percent}%` }} />
        )}
      </div>
    );
  }
  if (phase.kind === "error") {
    return (
      <div className="space-y-2 text-xs">
        <p className="break-words text-destructive">{fill(t.setUpdFailed, { error: Array.from(phase.message).slice(0, 120).join("") })}</p>
        <p className="text-muted-foreground">{t.setUpdManualHint}</p>
        <div className="flex gap-2">
          <Button size="sm" variant="outline" onClick={() => controller.downloadFullInstaller()}>{t.setAboutDownload}</Button>
          <Button size="sm" variant="outline" onClick={() => controller.openWebsite()}>{t.setAboutWebsite}</Button>
        </div>
      </div>
    );
  }
  return null;
}
