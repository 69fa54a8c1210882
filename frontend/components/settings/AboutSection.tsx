"use client";

import { useEffect, useState } from "react";
import { app_version, get_build_info, open_external_url } from "@/lib/bridge";
import { fullInstallerUrl, privacyUrl, SITE_URL, termsUrl } from "@/lib/frame/notices";
import { fill, LOCALE_TAGS, useLanguage, useT } from "@/lib/i18n";
import { Button } from "@/lib/ui/button";
import { SectionCard } from "@/lib/ui/section-card";

const open = (url: string) => void open_external_url(url).catch(() => {});

// The update rows come with the updater's controller; this card shows what the build knows.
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
        <div className={`${row} flex flex-wrap gap-2`}>
          {SITE_URL ? <Button size="sm" variant="outline" title={SITE_URL} onClick={() => open(SITE_URL)}>{t.setAboutWebsite}</Button> : null}
          <Button size="sm" variant="outline" title={fullInstallerUrl} onClick={() => open(fullInstallerUrl)}>{t.setAboutDownload}</Button>
        </div>
      </div>
    </SectionCard>
  );
}
