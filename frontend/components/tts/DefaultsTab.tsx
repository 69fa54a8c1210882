"use client";

import { useT } from "@/lib/i18n";
import { findRemoteModel, remoteModelLabel, type RemoteModel } from "@/lib/remote-models";
import { ttsLanguageName, ttsLanguages } from "@/lib/tts/languages";
import { ttsDefaultVoiceStore, type VoicesByLang } from "@/lib/tts/voices";
import { Button } from "@/lib/ui/button";
import { toast } from "@/lib/ui/toaster";

export function DefaultsTab({ models, byLang }: { models: RemoteModel[]; byLang: VoicesByLang }) {
  const t = useT();
  return (
    <div className="space-y-3">
      <div className="flex flex-wrap items-center gap-3">
        <p className="flex-1 text-xs text-muted-foreground">{t.ttsDefaultsTabHint}</p>
        <Button variant="outline" size="sm" onClick={() => {
          ttsDefaultVoiceStore.clearAll();
          toast.success(t.ttsClearAllDone);
        }}>{t.ttsClearAllDefaults}</Button>
      </div>
      <div className="overflow-x-auto">
        <table className="w-full text-left text-sm">
          <thead className="text-xs text-muted-foreground">
            <tr>
              <th className="py-1 pr-2 font-medium">{t.ttsDefaultsColLang}</th>
              <th className="py-1 pr-2 font-medium">{t.ttsDefaultsColModel}</th>
              <th className="py-1 pr-2 font-medium">{t.ttsDefaultsColVoice}</th>
              <th className="py-1 pr-2 font-medium">{t.ttsDefaultsColStatus}</th>
              <th className="py-1 font-medium">{t.ttsDefaultsColActions}</th>
            </tr>
          </thead>
          <tbody>
            {ttsLanguages().map((code) => {
              const r = byLang[code] ?? ttsDefaultVoiceStore.resolve(code, models);
              const listed = findRemoteModel(models, r.model);
              const custom = code in byLang;
              return (
                <tr key={code} data-testid={`default-row-${code}`} className="border-t">
                  <td className="py-1 pr-2">{ttsLanguageName(code)}</td>
                  <td className="py-1 pr-2">{listed ? remoteModelLabel(listed) : r.model || "—"}</td>
                  <td className="py-1 pr-2">{r.voice || t.ttsProviderDefault}</td>
                  <td className="py-1 pr-2">
                    <span className={custom ? "rounded-full bg-amber-100 px-2 text-xs text-amber-800" : "rounded-full bg-muted px-2 text-xs text-muted-foreground"}>
                      {custom ? t.ttsStatusCustom : t.ttsStatusDefault}
                    </span>
                  </td>
                  <td className="py-1">
                    {custom && (
                      <button type="button" className="text-xs text-primary hover:underline" onClick={() => ttsDefaultVoiceStore.clearLang(code)}>
                        {t.ttsRestoreDefault}
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}
