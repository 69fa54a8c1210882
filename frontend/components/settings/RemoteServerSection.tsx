"use client";

import { Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { api_save_setting, check_remote_asr_health_cmd, get_remote_config, set_remote_endpoint } from "@/lib/bridge";
import { broadcastRemoteConfigChanged, DEFAULT_REMOTE_ENDPOINT } from "@/lib/frame/notices";
import { errorText } from "@/lib/frame/subscriptions";
import { fill, useT } from "@/lib/i18n";
import { Badge } from "@/lib/ui/badge";
import { Button } from "@/lib/ui/button";
import { Input } from "@/lib/ui/input";
import { SectionCard } from "@/lib/ui/section-card";
import { toast } from "@/lib/ui/toaster";
import { REMOTE_CREDENTIAL_KEY } from "@/lib/credentials";
import { KeyringLockedNote } from "./KeyringLockedNote";

/** The sealed setting of the remote-service credential; it is never read back. */
export { REMOTE_CREDENTIAL_KEY };

export function RemoteServerSection() {
  const t = useT();
  const [custom, setCustom] = useState("");
  const [effective, setEffective] = useState("");
  const [saving, setSaving] = useState(false);
  /** "refused": the service answers but refuses the stored credential. */
  const [health, setHealth] = useState<boolean | "refused" | null>(null);
  const [checking, setChecking] = useState(false);
  const [credential, setCredential] = useState("");

  useEffect(() => {
    void get_remote_config().then((c) => {
      setCustom(c.customServerUrl ?? "");
      setEffective(c.serverUrl ?? "");
    }, () => {});
  }, []);

  const save = async (address: string, withCredential: boolean) => {
    setSaving(true);
    try {
      await set_remote_endpoint(address.trim());
      const c = await get_remote_config().catch(() => null);
      if (c) {
        setCustom(c.customServerUrl ?? "");
        setEffective(c.serverUrl ?? "");
        broadcastRemoteConfigChanged({ serverUrl: c.serverUrl, isDefault: c.isDefault !== false });
      }
      // An empty credential field stores nothing; a typed one is saved with the address.
      if (withCredential && credential !== "") {
        await api_save_setting(REMOTE_CREDENTIAL_KEY, credential);
        setCredential("");
      }
      setHealth(null);
      toast.success(t.setEndpointSaved);
    } catch (e) {
      toast.error(fill(t.setSaveFailed, { error: errorText(e) }));
    } finally {
      setSaving(false);
    }
  };

  const test = async () => {
    const target = custom.trim() || effective;
    if (!target) return;
    setHealth(null);
    setChecking(true);
    try {
      const r = await check_remote_asr_health_cmd<{ ok?: boolean; credentialRefused?: boolean }>(target);
      setHealth(r?.ok === true ? (r.credentialRefused === true ? "refused" : true) : false);
    } catch {
      setHealth(false);
    } finally {
      setChecking(false);
    }
  };

  return (
    <SectionCard title={t.setRemoteServerTitle} description={t.setRemoteServerDesc}>
      <div className="space-y-3">
        <Input
          value={custom}
          placeholder={DEFAULT_REMOTE_ENDPOINT}
          aria-label={t.setRemoteServerTitle}
          onChange={(e) => {
            setCustom(e.target.value);
            setHealth(null);
          }}
        />
        <label className="block space-y-1 text-sm">
          <span className="font-medium">{t.setRemoteCredential}</span>
          <Input type="password" autoComplete="off" value={credential} onChange={(e) => setCredential(e.target.value)} data-testid="remote-credential" />
          <span className="block text-xs text-muted-foreground">{t.setRemoteCredentialHint}</span>
        </label>
        <KeyringLockedNote keys={[REMOTE_CREDENTIAL_KEY]} />
        <div className="flex flex-wrap items-center gap-2">
          <Button disabled={saving} onClick={() => void save(custom, true)}>{saving ? t.setSaving : t.comSave}</Button>
          <Button variant="outline" disabled={saving || custom.trim() === ""} onClick={() => void save("", false)}>{t.setRemoteRestoreDefault}</Button>
          <Button variant="outline" disabled={checking || saving} onClick={() => void test()} data-testid="remote-server-test">
            {checking ? <><Loader2 className="animate-spin" />{t.setChecking}</> : t.setTestConnection}
          </Button>
          {health === true ? <Badge variant="success">{t.setOnline}</Badge>
            : health === "refused" ? <Badge variant="warning" title={t.accCredentialRefused}>{t.setReachableCredentialRefused}</Badge>
              : health === false ? <Badge variant="destructive">{t.setOffline}</Badge> : null}
        </div>
        {effective ? <p className="text-xs text-muted-foreground [overflow-wrap:anywhere]">{fill(t.setRemoteServerCurrent, { url: effective })}</p> : null}
        <p className="text-xs text-muted-foreground" data-testid="remote-server-account-note">{t.setRemoteServerAccountNote}</p>
      </div>
    </SectionCard>
  );
}
