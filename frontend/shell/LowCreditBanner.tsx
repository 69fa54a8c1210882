"use client";

import { AlertTriangle } from "lucide-react";
import { useRouter } from "next/navigation";
import { useEffect, useState } from "react";
import { hasShell } from "@/lib/bridge";
import { fill, useT } from "@/lib/i18n";
import { routeHref } from "@/lib/routes";
import { safeStorage } from "@/lib/store";
import { initialLowCredit, LOW_CREDIT_MUTED_KEY, lowCreditShown, refreshLowCredit, type LowCreditState } from "@/lib/updater/notices";
import { ConfirmNeverDialog, StripClose } from "./ConfirmNeverDialog";

const REFRESH_MS = 60_000;

export function LowCreditBanner() {
  const t = useT();
  const router = useRouter();
  const [state, setState] = useState<LowCreditState>({ balance: null, low: false, muted: false });
  const [closed, setClosed] = useState(false);
  const [confirming, setConfirming] = useState(false);

  useEffect(() => {
    let current = initialLowCredit();
    setState(current);
    if (!hasShell()) return;
    let alive = true;
    const refresh = () => {
      void refreshLowCredit(current).then((next) => {
        if (!alive) return;
        current = next;
        setState(next);
      });
    };
    refresh();
    const timer = setInterval(refresh, REFRESH_MS);
    window.addEventListener("zel:remote-config-changed", refresh);
    return () => {
      alive = false;
      clearInterval(timer);
      window.removeEventListener("zel:remote-config-changed", refresh);
    };
  }, []);

  if (!lowCreditShown(state, closed)) return null;
  const toAccount = () => router.push(routeHref("/account"));
  const confirmMute = () => {
    safeStorage.set(LOW_CREDIT_MUTED_KEY, JSON.stringify({ balance: state.balance }));
    setState((s) => ({ ...s, muted: true }));
    setConfirming(false);
  };
  return (
    <div className="flex shrink-0 items-center gap-3 bg-amber-100 px-4 py-1.5 text-xs text-amber-900" data-testid="low-credit-banner">
      <AlertTriangle className="h-4 w-4 shrink-0" aria-hidden="true" />
      <button type="button" title={t.navAccount} onClick={toAccount} className="min-w-0 flex-1 truncate text-left">
        {fill(t.accLowBalance, { credits: String(state.balance) })}
      </button>
      <button type="button" className="shrink-0 underline underline-offset-2" onClick={toAccount}>{t.lowCreditTopUp}</button>
      <button type="button" className="shrink-0 opacity-70 hover:opacity-100" onClick={() => setConfirming(true)}>{t.comNeverRemind}</button>
      <StripClose label={t.comClose} onClick={() => setClosed(true)} />
      <ConfirmNeverDialog open={confirming} onOpenChange={setConfirming} title={t.lowCreditNeverTitle} description={t.lowCreditNeverDesc} onConfirm={confirmMute} />
    </div>
  );
}
