"use client";

import { Loader2, Pencil } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { get_remote_config, set_remote_endpoint } from "@/lib/bridge";
import { broadcastRemoteConfigChanged, DEFAULT_REMOTE_ENDPOINT } from "@/lib/frame/notices";
import { errorText } from "@/lib/frame/subscriptions";
import { fill, useT } from "@/lib/i18n";
import { Button } from "@/lib/ui/button";
import { Input } from "@/lib/ui/input";
import { toast } from "@/lib/ui/toaster";
import { ServerHealthLine } from "./ServerHealthLine";

/**
 * The remote-service address with its connection test and an editor behind a pencil, wherever
 * the user sets the service up: saved as typed and trimmed, an empty address restoring the
 * built-in one. A saved address is broadcast, so every page and dialog showing it follows.
 */
export function RemoteAddressField({
  serverUrl,
  isDefault,
  autoTest,
  onAutoTest,
  onHealth,
  onSaved,
  retestKey = 0,
}: {
  serverUrl: string;
  isDefault: boolean;
  autoTest?: boolean;
  onAutoTest?: () => void;
  onHealth?: (ok: boolean | null) => void;
  onSaved?: () => void;
  /** A change runs the connection test afresh (a new credential, for one). */
  retestKey?: number;
}) {
  const t = useT();
  const [custom, setCustom] = useState("");
  const [editing, setEditing] = useState(false);
  const [edited, setEdited] = useState("");
  const [saving, setSaving] = useState(false);
  const [savedCount, setSavedCount] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    void get_remote_config().then((c) => setCustom(c.customServerUrl), () => {});
  }, []);

  useEffect(() => {
    if (editing) inputRef.current?.focus();
  }, [editing]);

  const save = async (address: string) => {
    setSaving(true);
    try {
      await set_remote_endpoint(address.trim());
      const c = await get_remote_config().catch(() => null);
      if (c) {
        setCustom(c.customServerUrl);
        broadcastRemoteConfigChanged({ serverUrl: c.serverUrl, isDefault: c.isDefault !== false });
      }
      setEditing(false);
      setSavedCount((n) => n + 1);
      onHealth?.(null);
      toast.success(t.setEndpointSaved);
      onSaved?.();
    } catch (e) {
      toast.error(fill(t.accRemoteSaveFailed, { error: errorText(e) }));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="space-y-1" data-testid="remote-address">
      <div className="text-xs font-medium text-muted-foreground">{t.accRemoteUrl}</div>
      {editing ? (
        <div className="space-y-2">
          <Input
            ref={inputRef}
            value={edited}
            placeholder={DEFAULT_REMOTE_ENDPOINT}
            aria-label={t.accRemoteUrl}
            onChange={(e) => setEdited(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void save(edited);
              if (e.key === "Escape") setEditing(false);
            }}
          />
          <div className="flex flex-wrap gap-2">
            <Button size="sm" disabled={saving} onClick={() => void save(edited)}>
              {saving ? <Loader2 className="animate-spin" /> : null}
              {t.comSave}
            </Button>
            <Button size="sm" variant="outline" disabled={saving} onClick={() => setEditing(false)}>{t.comCancel}</Button>
            {!isDefault ? <Button size="sm" variant="outline" disabled={saving} onClick={() => void save("")}>{t.setRemoteRestoreDefault}</Button> : null}
          </div>
          <p className="text-xs text-muted-foreground">{t.accEndpointEmptyHint}</p>
        </div>
      ) : (
        <div className="flex min-w-0 items-center gap-1">
          <div className="min-w-0 flex-1">
            <ServerHealthLine key={`${savedCount}:${retestKey}`} address={serverUrl} isDefault={isDefault} autoTest={autoTest}
              onAutoTest={onAutoTest} onHealth={onHealth} />
          </div>
          <Button size="icon" variant="ghost" className="h-7 w-7 shrink-0" title={t.accEditEndpoint} aria-label={t.accEditEndpoint}
            onClick={() => { setEdited(custom); setEditing(true); }}>
            <Pencil />
          </Button>
        </div>
      )}
    </div>
  );
}
