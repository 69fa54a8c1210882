"use client";

import { useEffect, useState } from "react";
import { SUMMARY_CREDENTIAL_KEYS } from "@/lib/credentials";
import { useT } from "@/lib/i18n";
import { TRAY_CHECK_EVENT } from "@/lib/updater/tray-check";
import { SectionCard } from "@/lib/ui/section-card";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/lib/ui/tabs";
import { AboutSection } from "./AboutSection";
import { AudioSection } from "./AudioSection";
import { CustomLlmForm } from "./CustomLlmForm";
import { KeyringLockedNote } from "./KeyringLockedNote";
import { LanguageSelect } from "./LanguageSelect";
import { LocalModelsSection } from "./LocalModelsSection";
import { RecordingExportSection } from "./RecordingExportSection";
import { RemoteServerSection } from "./RemoteServerSection";
import { WelcomeSwitch } from "./WelcomeSwitch";

export const SETTINGS_TABS = ["models", "audio", "customApi", "about"] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

/** The tab named by the query's "tab", or the models tab. */
export function tabFromQuery(search: string): SettingsTab {
  const v = new URLSearchParams(search).get("tab");
  return (SETTINGS_TABS as readonly string[]).includes(v ?? "") ? (v as SettingsTab) : "models";
}

export function SettingsPage() {
  const t = useT();
  const [tab, setTab] = useState<SettingsTab>("models");

  useEffect(() => {
    setTab(tabFromQuery(window.location.search));
    // The tray's update check while this page is already shown.
    const toAbout = () => setTab("about");
    window.addEventListener(TRAY_CHECK_EVENT, toAbout);
    return () => window.removeEventListener(TRAY_CHECK_EVENT, toAbout);
  }, []);

  return (
    <div className="flex h-full flex-col gap-3 overflow-x-hidden p-5">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 className="text-xl font-semibold">{t.navSettings}</h1>
          <p className="text-sm text-muted-foreground">{t.setPageSubtitle}</p>
        </div>
        <div className="flex flex-wrap items-center gap-4">
          <WelcomeSwitch />
          <LanguageSelect />
        </div>
      </div>
      <Tabs value={tab} onValueChange={(v) => setTab(v as SettingsTab)} className="flex min-h-0 flex-1 flex-col">
        <TabsList>
          <TabsTrigger value="models">{t.setTabModels}</TabsTrigger>
          <TabsTrigger value="audio">{t.setTabAudioExport}</TabsTrigger>
          <TabsTrigger value="customApi">{t.setTabCustomApi}</TabsTrigger>
          <TabsTrigger value="about">{t.setTabAbout}</TabsTrigger>
        </TabsList>
        <div className="custom-scrollbar min-h-0 flex-1 overflow-y-auto pt-3">
          <TabsContent value="models">
            <LocalModelsSection />
          </TabsContent>
          <TabsContent value="audio" className="space-y-3">
            <AudioSection />
            <RecordingExportSection />
          </TabsContent>
          <TabsContent value="customApi" className="space-y-3">
            <RemoteServerSection />
            <SectionCard title={t.setTabCustomApi}>
              <p className="mb-3 text-xs text-muted-foreground">{t.setCustomApiDesc}</p>
              <KeyringLockedNote keys={SUMMARY_CREDENTIAL_KEYS} />
              <CustomLlmForm />
            </SectionCard>
          </TabsContent>
          <TabsContent value="about">
            <AboutSection />
          </TabsContent>
        </div>
      </Tabs>
    </div>
  );
}
