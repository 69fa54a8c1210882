"use client";

import { useEffect, useState } from "react";
import { get_remote_config, get_remote_enabled, set_remote_enabled } from "@/lib/bridge";
import { broadcastRemoteConfigChanged, onRemoteConfigChanged } from "@/lib/frame/notices";
import { errorText } from "@/lib/frame/subscriptions";
import { fill, useT } from "@/lib/i18n";
import { Badge } from "@/lib/ui/badge";
import { Checkbox } from "@/lib/ui/checkbox";
import { toast } from "@/lib/ui/toaster";
import { KeyringLockedNote } from "@/components/settings/KeyringLockedNote";
import { REMOTE_CREDENTIAL_KEY } from "@/lib/credentials";
import { RemoteAddressField } from "./RemoteAddressField";
import { RemoteCredentialField } from "./RemoteCredentialField";
import { RemoteModelsList } from "./RemoteModelsList";

/** The remote-service switch, its address and credential and the models it offers; rebuilt on every page refresh. */
export function RemoteServiceSection({ onSwitched }: { onSwitched: () => void }) {
  const t = useT();
  const [serverUrl, setServerUrl] = useState("");
  const [isDefault, setIsDefault] = useState(true);
  const [enabled, setEnabled] = useState(false);
  const [health, setHealth] = useState<boolean | null>(null);
  // A new address or credential: the connection is tested and the models are read again.
  const [changes, setChanges] = useState(0);

  useEffect(() => {
    void get_remote_config().then((c) => {
      setServerUrl(c.serverUrl);
      setIsDefault(c.isDefault !== false);
    }, () => {});
    void get_remote_enabled<boolean>().then((v) => setEnabled(v === true), () => setEnabled(false));
    return onRemoteConfigChanged((d) => {
      if (d.serverUrl !== undefined) setServerUrl(d.serverUrl);
      if (d.isDefault !== undefined) setIsDefault(d.isDefault);
      if (d.enabled !== undefined) setEnabled(d.enabled);
    });
  }, []);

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

  const changed = () => {
    setHealth(null);
    setChanges((k) => k + 1);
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
      <RemoteAddressField serverUrl={serverUrl} isDefault={isDefault} onHealth={setHealth} onSaved={changed} retestKey={changes} />
      <RemoteCredentialField onSaved={changed} />
      <KeyringLockedNote keys={[REMOTE_CREDENTIAL_KEY]} />
      <RemoteModelsList enabled={enabled} reloadKey={changes} />
    </section>
  );
}
