"use client";

import { Loader2, Pencil } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { get_remote_config, get_remote_enabled, list_remote_models, set_remote_enabled, set_remote_endpoint } from "@/lib/bridge";
import { broadcastRemoteConfigChanged, DEFAULT_REMOTE_ENDPOINT, onRemoteConfigChanged } from "@/lib/frame/notices";
import { errorText } from "@/lib/frame/subscriptions";
import { fill, useT } from "@/lib/i18n";
import { remoteModelLabel, remoteModelPriceLabel, type RemoteModel } from "@/lib/remote-models";
import { Badge } from "@/lib/ui/badge";
import { Button } from "@/lib/ui/button";
import { Checkbox } from "@/lib/ui/checkbox";
import { Input } from "@/lib/ui/input";
import { toast } from "@/lib/ui/toaster";
import { KeyringLockedNote } from "@/components/settings/KeyringLockedNote";
import { REMOTE_CREDENTIAL_KEY } from "@/lib/credentials";
import { RemoteCredentialField } from "./RemoteCredentialField";
import { ServerHealthLine } from "./ServerHealthLine";

const GROUPS = [
  { key: "asr", label: "accModelKindAsr", pick: (m: RemoteModel) => m.kind === "asr" },
  { key: "translate", label: "accModelKindTranslate", pick: (m: RemoteModel) => m.kind === "translate" && m.usage !== "summary" },
  { key: "summary", label: "accModelKindSummary", pick: (m: RemoteModel) => m.kind === "translate" && m.usage !== "translate" },
  { key: "tts", label: "accModelKindTts", pick: (m: RemoteModel) => m.kind === "tts" },
] as const;

/** The remote-service switch, its address and the models it offers; rebuilt on every page refresh. */
export function RemoteServiceSection({ onSwitched }: { onSwitched: () => void }) {
  const t = useT();
  const [serverUrl, setServerUrl] = useState("");
  const [isDefault, setIsDefault] = useState(true);
  const [custom, setCustom] = useState("");
  const [enabled, setEnabled] = useState(false);
  const [health, setHealth] = useState<boolean | null>(null);
  const [models, setModels] = useState<RemoteModel[]>([]);
  const [editing, setEditing] = useState(false);
  const [edited, setEdited] = useState("");
  const [saving, setSaving] = useState(false);
  const [healthKey, setHealthKey] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    void get_remote_config().then((c) => {
      setServerUrl(c.serverUrl);
      setIsDefault(c.isDefault !== false);
      setCustom(c.customServerUrl);
    }, () => {});
    void get_remote_enabled<boolean>().then((v) => setEnabled(v === true), () => setEnabled(false));
    return onRemoteConfigChanged((d) => {
      if (d.serverUrl !== undefined) setServerUrl(d.serverUrl);
      if (d.isDefault !== undefined) setIsDefault(d.isDefault);
      if (d.enabled !== undefined) setEnabled(d.enabled);
    });
  }, []);

  useEffect(() => {
    if (!enabled) {
      setModels([]);
      return;
    }
    let live = true;
    void list_remote_models<RemoteModel>().then((m) => { if (live) setModels(Array.isArray(m) ? m : []); }, () => { if (live) setModels([]); });
    return () => { live = false; };
  }, [enabled]);

  useEffect(() => {
    if (editing) inputRef.current?.focus();
  }, [editing]);

  const toggle = async (next: boolean) => {
    setEnabled(next);
    try {
      await set_remote_enabled(next);
      broadcastRemoteConfigChanged({ enabled: next });
      onSwitched();
    } catch (e) {
      setEnabled(!next);
      toast.error(fill(t.accRemoteSaveFailed, { error: errorText(e) }));
    }
  };

  const saveAddress = async (address: string) => {
    setSaving(true);
    try {
      await set_remote_endpoint(address.trim());
      const c = await get_remote_config().catch(() => null);
      if (c) {
        setServerUrl(c.serverUrl);
        setIsDefault(c.isDefault !== false);
        setCustom(c.customServerUrl);
        broadcastRemoteConfigChanged({ serverUrl: c.serverUrl, isDefault: c.isDefault !== false });
      }
      setEditing(false);
      setHealth(null);
      setHealthKey((k) => k + 1);
      toast.success(t.setEndpointSaved);
    } catch (e) {
      toast.error(fill(t.accRemoteSaveFailed, { error: errorText(e) }));
    } finally {
      setSaving(false);
    }
  };

  return (
    <section className="space-y-3 rounded-lg border bg-card p-5 shadow-sm" data-testid="remote-card">
      <div>
        <h3 className="text-base font-semibold">{t.accRemoteTitle}</h3>
        <p className="text-xs text-muted-foreground">{t.accRemoteAutoSaved}</p>
      </div>
      <label className="flex items-center gap-2 text-sm">
        <Checkbox checked={enabled} onCheckedChange={(v) => void toggle(v === true)} aria-label={t.accRemoteEnable} />
        {t.accRemoteEnable}
        {enabled && health === true ? <Badge variant="success">{t.accRemoteOnline}</Badge> : null}
      </label>
      <div className="space-y-1">
        <div className="text-xs font-medium text-muted-foreground">{t.accRemoteUrl}</div>
        {editing ? (
          <div className="space-y-2">
            <Input
              ref={inputRef}
              value={edited}
              placeholder={DEFAULT_REMOTE_ENDPOINT}
              onChange={(e) => setEdited(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void saveAddress(edited);
                if (e.key === "Escape") setEditing(false);
              }}
            />
            <div className="flex flex-wrap gap-2">
              <Button size="sm" disabled={saving} onClick={() => void saveAddress(edited)}>
                {saving ? <Loader2 className="animate-spin" /> : null}
                {t.comSave}
              </Button>
              <Button size="sm" variant="outline" disabled={saving} onClick={() => setEditing(false)}>{t.comCancel}</Button>
              {!isDefault ? <Button size="sm" variant="outline" disabled={saving} onClick={() => void saveAddress("")}>{t.setRemoteRestoreDefault}</Button> : null}
            </div>
            <p className="text-xs text-muted-foreground">{t.accEndpointEmptyHint}</p>
          </div>
        ) : (
          <div className="flex min-w-0 items-center gap-1">
            <div className="min-w-0 flex-1">
              <ServerHealthLine key={healthKey} address={serverUrl} isDefault={isDefault} onHealth={setHealth} />
            </div>
            <Button size="icon" variant="ghost" className="h-7 w-7 shrink-0" title={t.accEditEndpoint} aria-label={t.accEditEndpoint}
              onClick={() => { setEdited(custom); setEditing(true); }}>
              <Pencil />
            </Button>
          </div>
        )}
      </div>
      <RemoteCredentialField onSaved={() => setHealthKey((k) => k + 1)} />
      <KeyringLockedNote keys={[REMOTE_CREDENTIAL_KEY]} />
      {enabled && models.length > 0 ? (
        <div className="space-y-2">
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
      ) : null}
    </section>
  );
}
