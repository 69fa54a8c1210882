"use client";

import { Loader2 } from "lucide-react";
import { useState } from "react";
import { api_save_setting } from "@/lib/bridge";
import { REMOTE_CREDENTIAL_KEY } from "@/lib/credentials";
import { errorText } from "@/lib/frame/subscriptions";
import { fill, useT } from "@/lib/i18n";
import { Button } from "@/lib/ui/button";
import { Input } from "@/lib/ui/input";
import { toast } from "@/lib/ui/toaster";

/**
 * The remote service's credential, beside its address wherever the user is sent to set the
 * service up. Write-only: the stored value is never read back, and an empty field keeps it.
 */
export function RemoteCredentialField({ onSaved }: { onSaved?: () => void }) {
  const t = useT();
  const [value, setValue] = useState("");
  const [saving, setSaving] = useState(false);

  const save = async () => {
    if (value === "" || saving) return;
    setSaving(true);
    try {
      await api_save_setting(REMOTE_CREDENTIAL_KEY, value);
      setValue("");
      toast.success(t.accCredentialSaved);
      onSaved?.();
    } catch (e) {
      toast.error(fill(t.setSaveFailed, { error: errorText(e) }));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="space-y-1" data-testid="remote-credential-field">
      <label className="block space-y-1 text-sm">
        <span className="text-xs font-medium text-muted-foreground">{t.setRemoteCredential}</span>
        <div className="flex gap-2">
          <Input type="password" autoComplete="off" value={value} onChange={(e) => setValue(e.target.value)}
            onKeyDown={(e) => { if (e.key === "Enter") void save(); }} aria-label={t.setRemoteCredential} />
          <Button size="sm" className="shrink-0" disabled={value === "" || saving} onClick={() => void save()}>
            {saving ? <Loader2 className="animate-spin" /> : null}
            {t.comSave}
          </Button>
        </div>
      </label>
      <p className="text-xs text-muted-foreground">{t.setRemoteCredentialHint}</p>
    </div>
  );
}
