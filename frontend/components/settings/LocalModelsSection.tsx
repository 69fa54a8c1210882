"use client";

import { useEffect, useState } from "react";
import { clear_all_model_backends, dialog_open, set_models_directory_custom, sherpa_onnx_get_models_directory } from "@/lib/bridge";
import { errorText } from "@/lib/frame/subscriptions";
import { fill, useT } from "@/lib/i18n";
import { localModelTask, useLocalModels, type LocalModelTask } from "@/lib/local-models";
import { Button } from "@/lib/ui/button";
import { Input } from "@/lib/ui/input";
import { SectionCard } from "@/lib/ui/section-card";
import { toast } from "@/lib/ui/toaster";
import { LocalModelRow } from "./LocalModelRow";

const GROUPS: { task: LocalModelTask; heading: "setGroupAsr" | "setGroupTranslate" | "setGroupSummary" }[] = [
  { task: "asr", heading: "setGroupAsr" },
  { task: "translate", heading: "setGroupTranslate" },
  { task: "summary", heading: "setGroupSummary" },
];

/** The first folder of an open-dialog answer, or null. */
export function firstPicked(answer: string | string[] | null): string | null {
  const first = Array.isArray(answer) ? answer[0] : answer;
  return typeof first === "string" && first !== "" ? first : null;
}

export function LocalModelsSection() {
  const t = useT();
  const lm = useLocalModels();
  const [dir, setDir] = useState("");
  const [open, setOpen] = useState<Record<string, boolean>>({});

  useEffect(() => {
    void sherpa_onnx_get_models_directory<string>().then((d) => setDir(typeof d === "string" ? d : ""), () => {});
  }, []);

  const changeDir = async () => {
    try {
      const picked = firstPicked(await dialog_open({ directory: true, title: t.setModelDir }));
      if (!picked) return;
      const now = await set_models_directory_custom<string>(picked);
      setDir(String(now));
      toast.success(t.setModelDirChanged);
      await lm.refresh();
    } catch (e) {
      toast.error(fill(t.setModelDirChangeFailed, { error: errorText(e) }));
    }
  };

  const clearMemory = async () => {
    try {
      await clear_all_model_backends();
      toast.success(t.setMemoryCleared);
    } catch (e) {
      toast.error(fill(t.setClearFailed, { error: errorText(e) }));
    }
  };

  return (
    <SectionCard title={t.setAsrModels}>
      <div className="space-y-4">
        <div className="space-y-1">
          <div className="text-sm font-medium">{t.setModelDir}</div>
          <div className="flex gap-2">
            <Input readOnly value={dir} placeholder={t.comLoading} aria-label={t.setModelDir} />
            <Button variant="outline" onClick={() => void changeDir()}>{t.setModelDirChange}</Button>
          </div>
          <p className="text-xs text-muted-foreground">{t.setModelDirHint}</p>
        </div>
        <div className="flex flex-wrap items-center gap-3">
          <Button variant="outline" onClick={() => void clearMemory()}>{t.setClearMemory}</Button>
          <p className="min-w-0 flex-1 text-xs text-muted-foreground">{t.setClearMemoryHint}</p>
        </div>
        {lm.loading ? (
          <p className="text-sm text-muted-foreground">{t.comLoading}</p>
        ) : lm.models.length === 0 ? (
          <p className="text-sm text-muted-foreground" data-testid="no-models">{t.setNoModels}</p>
        ) : (
          GROUPS.map((g) => {
            const members = lm.models.filter((m) => localModelTask(m.id) === g.task);
            if (members.length === 0) return null;
            return (
              <div key={g.task} className="space-y-2">
                <h4 className="text-sm font-semibold">{t[g.heading]}</h4>
                {members.map((m) => (
                  <LocalModelRow key={m.id} model={m} lm={lm} linksOpen={open[m.id] === true} onToggleLinks={() => setOpen((o) => ({ ...o, [m.id]: !o[m.id] }))} />
                ))}
              </div>
            );
          })
        )}
        <div className="rounded-md bg-muted/60 p-3 text-xs text-muted-foreground">
          {t.setModelNote1}
          <br />
          {t.setModelNote2}
        </div>
      </div>
    </SectionCard>
  );
}
