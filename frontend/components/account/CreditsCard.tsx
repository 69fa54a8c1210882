"use client";

import { RefreshCw } from "lucide-react";
import type { AccountReadError } from "@/lib/account";
import { open_external_url } from "@/lib/bridge";
import { SITE_HOST, SITE_URL } from "@/lib/frame/notices";
import { fill, useT } from "@/lib/i18n";
import { Button } from "@/lib/ui/button";
import { cn } from "@/lib/ui/cn";

export interface Balance {
  name?: string;
  credits?: number;
  low_balance?: boolean;
}

export function CreditsCard({ balance, error = null, refreshing, onRefresh }: {
  balance: Balance | null;
  /** Why the last read failed; the balance shown is then the last known one. */
  error?: AccountReadError | null;
  refreshing: boolean;
  onRefresh: () => void;
}) {
  const t = useT();
  const credits = typeof balance?.credits === "number" ? balance.credits : null;
  return (
    <section className="rounded-lg border bg-card p-5 shadow-sm" data-testid="credits-card">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-medium text-muted-foreground">{t.accCredits}</h3>
        <Button size="sm" variant="ghost" className="h-7" disabled={refreshing} onClick={onRefresh}>
          <RefreshCw className={cn(refreshing && "animate-spin")} />
          {t.accRefresh}
        </Button>
      </div>
      <div className="mt-2 text-3xl font-semibold tabular-nums" data-testid="credits-value">{credits === null ? "—" : credits}</div>
      {error ? (
        <p className="mt-1 text-sm text-red-600 [overflow-wrap:anywhere]" role="alert" data-testid="credits-error">
          {fill(t.accBalanceReadFailed, { error: error.text })}
        </p>
      ) : null}
      {balance?.name ? <div className="mt-1 text-sm text-muted-foreground">{balance.name}</div> : null}
      {balance?.low_balance === true && credits !== null ? (
        <p className="mt-2 text-sm text-red-600">{fill(t.accLowBalance, { credits })}</p>
      ) : null}
      <button type="button" className="mt-3 text-sm text-primary underline-offset-2 hover:underline" title={SITE_URL}
        onClick={() => void open_external_url(SITE_URL).catch(() => {})}>
        {t.accWebsite} {SITE_HOST}
      </button>
    </section>
  );
}
