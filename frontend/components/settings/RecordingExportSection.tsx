"use client";

import { useEffect, useState } from "react";
import {
  api_get_settings,
  api_save_setting,
  dialog_open,
  get_recording_preferences,
  open_recordings_folder,
  select_recording_folder,
  set_recording_preferences,
} from "@/lib/bridge";
import { errorText } from "@/lib/frame/subscriptions";
import { fill, useT } from "@/lib/i18n";
import { Button } from "@/lib/ui/button";
import { Input } from "@/lib/ui/input";
import { SectionCard } from "@/lib/ui/section-card";
import { toast } from "@/lib/ui/toaster";

export const EXPORT_DIR_KEY = "export.default_dir";

interface Preferences {
  recordingsFolder?: string;
  autoSave?: boolean;
}

export function RecordingExportSection() {
  const t = useT();
  const [folder, setFolder] = useState("");
  const [exportDir, setExportDir] = useState("");

  useEffect(() => {
    void get_recording_preferences<Preferences>().then((p) => setFolder(p?.recordingsFolder ?? ""), () => {});
    void api_get_settings<Record<string, string>>().then((s) => setExportDir(s?.[EXPORT_DIR_KEY] ?? ""), () => {});
  }, []);

  const changeFolder = async () => {
    try {
      const chosen = await select_recording_folder<string | null>();
      if (!chosen) return;
      const before = await get_recording_preferences<Preferences>().catch(() => null);
      await set_recording_preferences({ recordingsFolder: chosen, autoSave: before?.autoSave ?? true });
      setFolder(chosen);
      toast.success(t.setFolderUpdated);
    } catch (e) {
      toast.error(fill(t.setFolderFailed, { error: errorText(e) }));
    }
  };

  const openFolder = async () => {
    try {
      await open_recordings_folder();
    } catch (e) {
      toast.error(fill(t.setOpenFolderFailed, { error: errorText(e) }));
    }
  };

  const changeExportDir = async () => {
    try {
      const picked = await dialog_open({ directory: true });
      if (typeof picked !== "string" || picked === "") return;
      await api_save_setting(EXPORT_DIR_KEY, picked);
      setExportDir(picked);
      toast.success(t.setExportDirUpdated);
    } catch (e) {
      toast.error(fill(t.setExportDirFailed, { error: errorText(e) }));
    }
  };

  return (
    <SectionCard title={t.setRecordingExport}>
      <div className="space-y-4">
        <div className="space-y-1">
          <div className="text-sm font-medium">{t.setRecordingsFolder}</div>
          <div className="flex gap-2">
            <Input readOnly value={folder} placeholder={t.comLoading} aria-label={t.setRecordingsFolder} />
            <Button onClick={() => void changeFolder()}>{t.setChange}</Button>
            <Button variant="outline" onClick={() => void openFolder()}>{t.setOpenFolder}</Button>
          </div>
        </div>
        <div className="space-y-1">
          <div className="text-sm font-medium">{t.setExportDir}</div>
          <div className="flex gap-2">
            <Input readOnly value={exportDir} placeholder={t.setExportDirUnset} aria-label={t.setExportDir} />
            <Button variant="outline" onClick={() => void changeExportDir()}>{t.setChange}</Button>
          </div>
        </div>
      </div>
    </SectionCard>
  );
}
