"use client";

import { useEffect, useState } from "react";
import { list_remote_models } from "@/lib/bridge";
import { useT } from "@/lib/i18n";
import { remoteModelLabel, remoteModelPriceLabel, type RemoteModel } from "@/lib/remote-models";

const GROUPS = [
  { key: "asr", label: "accModelKindAsr", pick: (m: RemoteModel) => m.kind === "asr" },
  { key: "translate", label: "accModelKindTranslate", pick: (m: RemoteModel) => m.kind === "translate" && m.usage !== "summary" },
  { key: "summary", label: "accModelKindSummary", pick: (m: RemoteModel) => m.kind === "translate" && m.usage !== "translate" },
  { key: "tts", label: "accModelKindTts", pick: (m: RemoteModel) => m.kind === "tts" },
] as const;

/**
 * The models the remote service offers, by kind, while the service is on; read again when
 * `reloadKey` changes (a new address or credential). Nothing shows while there are none.
 */
export function RemoteModelsList({ enabled, reloadKey = 0 }: { enabled: boolean; reloadKey?: number }) {
  const t = useT();
  const [models, setModels] = useState<RemoteModel[]>([]);

  useEffect(() => {
    if (!enabled) {
      setModels([]);
      return;
    }
    let live = true;
    void list_remote_models<RemoteModel>().then((m) => { if (live) setModels(Array.isArray(m) ? m : []); }, () => { if (live) setModels([]); });
    return () => { live = false; };
  }, [enabled, reloadKey]);

  if (!enabled || models.length === 0) return null;
  return (
    <div className="space-y-2" data-testid="remote-models">
      <div className="text-xs font-medium text-muted-foreground">{t.accModelsTitle}</div>
      {GROUPS.map((g) => {
        const members = models.filter(g.pick);
        if (members.length === 0) return null;
        return (
          <div key={g.key}>
            <div className="text-xs font-semibold">{t[g.label]}</div>
            {members.map((m) => (
              <div key={m.id} className="truncate pl-2 text-xs text-muted-foreground">
                {remoteModelLabel(m)}{m.mode === "streaming" ? ` · ${t.accModeStreaming}` : ""} · {remoteModelPriceLabel(m, t)}
              </div>
            ))}
          </div>
        );
      })}
      <p className="text-xs text-muted-foreground">{t.accModelsHint}</p>
    </div>
  );
}
