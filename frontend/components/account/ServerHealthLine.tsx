"use client";

import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { check_remote_asr_health_cmd } from "@/lib/bridge";
import { colonOf, nativeText, useLanguage, useT } from "@/lib/i18n";
import { Button } from "@/lib/ui/button";
import { cn } from "@/lib/ui/cn";

/** The address as shown: no scheme, no trailing slashes. */
export function shownHost(address: string): string {
  return address.trim().replace(/^https?:\/\//, "").replace(/\/+$/, "");
}

interface Health {
  /** The service's health route answered. */
  ok: boolean | null;
  /** The service answers but refused the stored credential. */
  credentialRefused: boolean;
  streamingOk: boolean | null;
  streamingError: string | null;
  latency: number | null;
}
const UNKNOWN: Health = { ok: null, credentialRefused: false, streamingOk: null, streamingError: null, latency: null };

/** The remote-service address with its connection test. */
export function ServerHealthLine({
  address,
  isDefault,
  autoTest = false,
  onAutoTest,
  onHealth,
}: {
  address: string;
  isDefault: boolean;
  autoTest?: boolean;
  onAutoTest?: () => void;
  onHealth?: (ok: boolean | null) => void;
}) {
  const t = useT();
  const lang = useLanguage();
  const [health, setHealth] = useState<Health>(UNKNOWN);
  const [testing, setTesting] = useState(false);
  const lastAddress = useRef(address);
  const autoDone = useRef(false);
  const onHealthRef = useRef(onHealth);
  onHealthRef.current = onHealth;
  const trimmed = address.trim();

  const test = async () => {
    if (trimmed === "") return;
    setTesting(true);
    const started = performance.now();
    let next: Health;
    try {
      const r = await check_remote_asr_health_cmd<{ ok?: boolean; streamingOk?: boolean | null; streamingError?: string | null; credentialRefused?: boolean }>(trimmed);
      next = r?.ok === true
        ? { ok: true, credentialRefused: r.credentialRefused === true, streamingOk: r.streamingOk ?? null, streamingError: r.streamingError ?? null, latency: Math.round(performance.now() - started) }
        : { ...UNKNOWN, ok: false };
    } catch {
      next = { ...UNKNOWN, ok: false };
    }
    setHealth(next);
    setTesting(false);
  };

  useEffect(() => {
    const before = lastAddress.current.trim();
    lastAddress.current = address;
    if (before !== "" && trimmed !== "" && before !== trimmed) setHealth(UNKNOWN);
  }, [address, trimmed]);

  useEffect(() => {
    if (!autoTest || autoDone.current || trimmed === "") return;
    autoDone.current = true;
    onAutoTest?.();
    void test();
    // The automatic test runs once, the first time an address is known.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [autoTest, trimmed]);

  // A service that refuses the credential cannot be used: it counts as not healthy.
  const usable = health.ok === true ? !health.credentialRefused : health.ok;
  useEffect(() => {
    onHealthRef.current?.(usable);
  }, [usable]);

  if (trimmed === "") return null;
  const refused = health.ok === true && health.credentialRefused;
  const degraded = health.ok === true && !refused && health.streamingOk === false;
  let line = `${t.accServerLabel}${shownHost(address)}`;
  if (isDefault) line += ` · ${t.accServerDefaultBadge}`;
  if (refused) {
    line += ` · ⚠ ${t.accServiceReachable} · ${t.accCredentialRefused}`;
  } else if (health.ok === true && !degraded) {
    line += ` · ✓ ${t.accConnected}`;
    if (health.latency !== null) line += ` · ${health.latency}ms`;
  } else if (degraded) {
    line += ` · ⚠ ${t.accStreamingUnavailable}`;
    if (health.streamingError) line += `${colonOf(lang)}${nativeText(t, health.streamingError)}`;
  } else if (health.ok === false) {
    line += ` · ${t.accRemoteTestFailed}`;
  }
  const colour = health.ok === false ? "text-red-600" : degraded || refused ? "text-amber-600" : health.ok === true ? "text-green-600" : "text-muted-foreground";
  const cleanSuccess = health.ok === true && !degraded && !refused;
  return (
    <div className="flex min-w-0 items-center gap-2" data-testid="server-health">
      {/* The line wraps: a cut-off advice ("Check the address an…") tells the user nothing. */}
      <span className={cn("min-w-0 flex-1 break-words text-xs", colour)} title={degraded ? health.streamingError ?? undefined : undefined}>{line}</span>
      <Button
        size="sm"
        variant={cleanSuccess && !testing ? "ghost" : "outline"}
        className="h-7 shrink-0"
        disabled={testing}
        onClick={() => void test()}
      >
        {testing ? <><Loader2 className="animate-spin" />{t.accRemoteTesting}</> : health.ok === null ? t.accRemoteTest : cleanSuccess ? t.accRetest : t.accRetry}
      </Button>
    </div>
  );
}
