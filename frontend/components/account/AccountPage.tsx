"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import { accountReadError, pagingAfter, type AccountReadError, type LedgerItem, type ModelUsage, type Paging, type UsageTab, type UsageTask } from "@/lib/account";
import { get_remote_ledger, get_remote_usage, get_remote_usage_by_model, get_remote_usage_tasks } from "@/lib/bridge";
import { SUPPORT_EMAIL } from "@/lib/frame/notices";
import { fill, useT } from "@/lib/i18n";
import { toast } from "@/lib/ui/toaster";
import { CreditsCard, type Balance } from "./CreditsCard";
import { FeedbackSection } from "./FeedbackSection";
import { RemoteServiceSection } from "./RemoteServiceSection";
import { UsageCard } from "./UsageCard";

const REFRESH_SPIN_MS = 400;

function itemsOf<T>(answer: unknown): T[] {
  const items = (answer as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? (items as T[]) : [];
}

export function AccountPage() {
  const t = useT();
  const [balance, setBalance] = useState<Balance | null>(null);
  const [ledger, setLedger] = useState<LedgerItem[]>([]);
  const [byModel, setByModel] = useState<ModelUsage[]>([]);
  const [tasks, setTasks] = useState<UsageTask[]>([]);
  // The errors of the last reads: what is shown is then the last known, or unknown, not "none".
  const [balanceError, setBalanceError] = useState<AccountReadError | null>(null);
  const [usageError, setUsageError] = useState<AccountReadError | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [paging, setPaging] = useState<Paging>({ tab: "tasks", page: 1, refreshes: 0 });
  const spin = useRef<ReturnType<typeof setTimeout> | null>(null);

  const load = useCallback(() => {
    // A failed read keeps what the last good one showed and says why it could not be renewed.
    void get_remote_usage<Balance>().then(
      (b) => {
        setBalance(b && typeof b === "object" ? b : null);
        setBalanceError(null);
      },
      (e) => setBalanceError(accountReadError(e)),
    );
    setUsageError(null);
    const failed = (e: unknown) => setUsageError(accountReadError(e));
    void get_remote_ledger().then((a) => setLedger(itemsOf(a)), failed);
    void get_remote_usage_by_model().then((a) => setByModel(itemsOf(a)), failed);
    void get_remote_usage_tasks().then((a) => setTasks(itemsOf(a)), failed);
  }, []);

  useEffect(() => {
    load();
    return () => {
      if (spin.current) clearTimeout(spin.current);
    };
  }, [load]);

  const refresh = useCallback(() => {
    setRefreshing(true);
    load();
    setPaging((p) => pagingAfter(p, { type: "refresh" }));
    if (spin.current) clearTimeout(spin.current);
    spin.current = setTimeout(() => setRefreshing(false), REFRESH_SPIN_MS);
  }, [load]);

  const copyEmail = async () => {
    try {
      await navigator.clipboard.writeText(SUPPORT_EMAIL);
      toast.success(fill(t.accSupportCopied, { email: SUPPORT_EMAIL }));
    } catch {
      toast(SUPPORT_EMAIL);
    }
  };

  return (
    <div className="custom-scrollbar h-full overflow-y-auto overflow-x-hidden p-6">
      <h1 className="mb-4 text-xl font-semibold">{t.accTitle}</h1>
      <div className="mb-4 rounded-md bg-accent px-4 py-3 text-sm">
        {t.accSupportHint}{" "}
        <button type="button" className="font-medium text-primary underline-offset-2 hover:underline" title={`mailto:${SUPPORT_EMAIL}`} onClick={() => void copyEmail()}>
          {SUPPORT_EMAIL}
        </button>
        <p className="mt-1 text-xs text-muted-foreground">{t.accSupportFeedbackHint}</p>
      </div>
      <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
        <div className="min-w-0 space-y-4">
          <CreditsCard balance={balance} error={balanceError} refreshing={refreshing} onRefresh={refresh} />
          <UsageCard
            tasks={tasks}
            ledger={ledger}
            byModel={byModel}
            error={usageError}
            tab={paging.tab}
            page={paging.page}
            onTab={(tab: UsageTab) => setPaging((p) => pagingAfter(p, { type: "tab", tab }))}
            onPage={(page) => setPaging((p) => pagingAfter(p, { type: "page", page }))}
          />
        </div>
        <div className="min-w-0 space-y-4">
          <FeedbackSection />
          <RemoteServiceSection key={paging.refreshes} onSwitched={refresh} />
        </div>
      </div>
    </div>
  );
}
