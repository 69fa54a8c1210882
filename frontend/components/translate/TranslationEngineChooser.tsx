"use client";

import { Cloud, HardDrive } from "lucide-react";
import { useRouter } from "next/navigation";
import { useEffect, useState } from "react";
import { ModelCard } from "@/components/speech/ModelCard";
import { get_downloadable_models, get_remote_enabled, summary_get_config } from "@/lib/bridge";
import { fill, pickLang, useLanguage, useT } from "@/lib/i18n";
import { remoteModelLabel, remoteModelPriceLabel, useRemoteModelChoice } from "@/lib/remote-models";
import { installedLocalTranslationEngines, isCustomApiConfigured } from "@/lib/translation";
import { TRANSLATE_CHOICE } from "@/lib/translation/page-rules";
import { Badge } from "@/lib/ui/badge";

export interface EngineChoice {
  engine: string;
  remoteModel?: string;
}

interface ChatConfig {
  protocol?: string;
  endpoint?: string;
  model?: string;
}

export function TranslationEngineChooser({ value, onChange }: { value: EngineChoice; onChange(choice: EngineChoice): void }) {
  const t = useT();
  const lang = useLanguage();
  const router = useRouter();
  const remote = useRemoteModelChoice("translate", TRANSLATE_CHOICE);
  const [catalogue, setCatalogue] = useState<{ id: string; installed: boolean }[] | null>(null);
  const [remoteEnabled, setRemoteEnabled] = useState(false);
  const [customReady, setCustomReady] = useState(false);
  const [chat, setChat] = useState<ChatConfig | null>(null);

  useEffect(() => {
    let gone = false;
    get_downloadable_models<{ id: string; installed: boolean }[]>()
      .then((list) => !gone && setCatalogue(Array.isArray(list) ? list : []))
      .catch(() => !gone && setCatalogue([]));
    get_remote_enabled<boolean>().then((on) => !gone && setRemoteEnabled(on === true)).catch(() => {});
    void isCustomApiConfigured().then((ok) => !gone && setCustomReady(ok));
    summary_get_config<ChatConfig | null>()
      .then((c) => !gone && setChat(c && (c.protocol === "openai" || c.protocol === "anthropic") ? c : null))
      .catch(() => {});
    return () => {
      gone = true;
    };
  }, []);

  const local = catalogue ? installedLocalTranslationEngines(catalogue) : [];
  const configured = customReady && chat !== null;

  return (
    <div className="space-y-3" data-testid="engine-chooser">
      {local.length > 0 && (
        <div className="space-y-2">
          <div className="flex items-center gap-2 text-sm font-medium">
            <HardDrive className="h-4 w-4" />
            {t.recAsrGroupLocal}
            <Badge variant="success">{t.recBadgeLocalFree}</Badge>
          </div>
          <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
            {local.map((engine) => (
              <ModelCard key={engine}
                title={(engine === "opus" ? "OPUS-MT" : "Hy-MT2") + t.mdLocalSuffix}
                description={engine === "opus" ? t.trOpusDesc : t.trHymt2Desc}
                badges={[{ text: t.recBadgeLocalFree, tone: "local" }]}
                active={value.engine === engine}
                onClick={() => onChange({ engine })} />
            ))}
          </div>
        </div>
      )}
      <div className="rounded-lg border bg-muted/30 p-3">
        <div className="flex items-center gap-2 text-sm font-medium">
          <Cloud className="h-4 w-4" />
          {t.recAsrGroupRemote}
          <Badge variant="secondary">{t.recBadgeRemote}</Badge>
        </div>
        <div className="mt-2 grid grid-cols-1 gap-2 sm:grid-cols-2">
          {remoteEnabled && remote.models.map((m) => (
            <ModelCard key={m.id}
              title={remoteModelLabel(m)}
              badges={[
                { text: t.recBadgeRemote, tone: "remote" },
                ...(m.recommended ? [{ text: t.recRecommended.trim(), tone: "recommended" as const }] : []),
              ]}
              tags={m.tags}
              languages={m.languages && pickLang(m.languages, lang) !== "" ? fill(t.recLangSupported, { list: pickLang(m.languages, lang) }) : undefined}
              priceLabel={remoteModelPriceLabel(m, t)}
              active={value.engine === "remote" && value.remoteModel === m.id}
              onClick={() => onChange({ engine: "remote", remoteModel: m.id })} />
          ))}
          <ModelCard
            title={t.recEngineCustomApi}
            description={configured ? `${chat?.endpoint ?? ""} · ${chat?.model ?? ""}` : t.trCustomApiNotConfigured}
            badges={[{ text: t.recEngineCustomApi, tone: "remote" }]}
            active={value.engine === "custom-api"}
            onClick={() => (configured ? onChange({ engine: "custom-api" }) : router.push("/settings/?tab=customApi"))} />
        </div>
      </div>
    </div>
  );
}
