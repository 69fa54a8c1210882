"use client";

import { useMemo, type ReactNode } from "react";
import {
  buildDayRows,
  buildTaskRows,
  formatCredits,
  formatServiceTime,
  formatTimeSpan,
  modelKindName,
  pageSlice,
  signedAmount,
  type LedgerItem,
  type AccountReadError,
  type ModelUsage,
  type UsageTab,
  type UsageTask,
} from "@/lib/account";
import { fill, useT } from "@/lib/i18n";
import { findRemoteModel, remoteModelLabel, remoteModelsStore } from "@/lib/remote-models";
import { useStore } from "@/lib/store";
import { Button } from "@/lib/ui/button";
import { cn } from "@/lib/ui/cn";
import { Tabs, TabsList, TabsTrigger } from "@/lib/ui/tabs";

const amountClass = (n: number) => (n >= 0 ? "text-green-600" : "text-red-600");

export function UsageCard({ tasks, ledger, byModel, error = null, tab, page, onTab, onPage }: {
  tasks: UsageTask[];
  ledger: LedgerItem[];
  byModel: ModelUsage[];
  /** Why a read failed: the lists are then the last known ones, or unknown, never "none". */
  error?: AccountReadError | null;
  tab: UsageTab;
  page: number;
  onTab: (tab: UsageTab) => void;
  onPage: (page: number) => void;
}) {
  const t = useT();
  const remoteModels = useStore(remoteModelsStore, (s) => s.models);
  const taskRows = useMemo(() => buildTaskRows(tasks, ledger, t), [tasks, ledger, t]);
  const dayRows = useMemo(() => buildDayRows(taskRows, t), [taskRows, t]);
  const count = tab === "tasks" ? taskRows.length : tab === "date" ? dayRows.length : byModel.length;
  const { page: shown, pages } = pageSlice(new Array(count).fill(0), tab, page);
  const unit = t.accCreditsUnit;

  const failure = error === null ? null : (
    <div className={cn("flex flex-col items-center gap-1 px-4 text-center text-sm", count === 0 && "h-full justify-center")} role="alert"
      data-testid={error.failure === "unreachable" ? "usage-unreachable" : "usage-error"}>
      <div className="max-w-full text-red-600 [overflow-wrap:anywhere]">
        {error.failure === "unreachable" ? t.accUsageUnreachable : error.failure === "answered" ? t.accUsageServiceError : t.accUsageReadFailed}
      </div>
      {/* A transport error may hold a long address or text without spaces: it breaks anywhere. */}
      {error.text ? <div className="max-h-24 max-w-full overflow-y-auto text-xs text-muted-foreground [overflow-wrap:anywhere]">{error.text}</div> : null}
    </div>
  );

  let list: ReactNode;
  if (count === 0 && failure !== null) {
    list = failure;
  } else if (count === 0) {
    list = <div className="flex h-full items-center justify-center text-sm text-muted-foreground">{t.accUsageEmpty}</div>;
  } else if (tab === "tasks") {
    list = pageSlice(taskRows, tab, page).items.map((r) => (
      <div key={r.key} className="flex items-start justify-between gap-3 border-b py-2 text-sm last:border-0" data-testid="usage-row">
        <div className="min-w-0">
          <div className="text-xs text-muted-foreground" title={r.kind === "task" && r.end ? t.accTaskTimeSpanHint : undefined}>
            {r.kind === "task" ? formatTimeSpan(r.time, r.end) : formatServiceTime(r.time)}
          </div>
          {r.kind === "task" ? (
            <div className="truncate" title={r.models.length > 0 ? fill(t.accModelsTooltip, { list: r.models.join(", ") }) : undefined}>
              {r.icon ? `${r.icon} ` : ""}{r.name}<span className="text-muted-foreground"> · {r.step} · {r.quantity}</span>
            </div>
          ) : (
            <div className="truncate" title={r.remark}>{r.type}{r.remark ? ` · ${r.remark}` : ""}</div>
          )}
        </div>
        {r.kind === "task" ? (
          <span className="shrink-0 tabular-nums text-red-600">-{formatCredits(r.amount)} {unit}</span>
        ) : (
          <span className={cn("shrink-0 tabular-nums", amountClass(r.amount))}>{signedAmount(r.amount)}</span>
        )}
      </div>
    ));
  } else if (tab === "date") {
    list = pageSlice(dayRows, tab, page).items.map((d) => (
      <div key={d.date} className="border-b py-2 text-sm last:border-0" data-testid="usage-row">
        <div>
          <span className="font-semibold">{d.date}</span>
          {d.used > 0 ? <> · {t.accConsumeLabel} <span className="text-red-600">-{formatCredits(d.used)} {unit}</span></> : null}
          {d.received > 0 ? <> · {t.accIncomeLabel} <span className="text-green-600">+{formatCredits(d.received)} {unit}</span></> : null}
        </div>
        {d.tasks.map((g) => (
          <div key={`${g.name}-${g.step}`} className="flex justify-between gap-3 pl-4 text-xs">
            <span className="min-w-0 truncate">{g.icon ? `${g.icon} ` : ""}{g.name} · {g.step}{g.totals.length > 0 ? ` · ${g.totals.join(" · ")}` : ""}</span>
            <span className="shrink-0 text-red-600">-{formatCredits(g.credits)} {unit}</span>
          </div>
        ))}
        {d.ledger.map((g) => (
          <div key={g.type} className="flex justify-between gap-3 pl-4 text-xs">
            <span>{g.type}</span>
            <span className={cn("shrink-0", amountClass(g.amount))}>{signedAmount(g.amount)} {unit}</span>
          </div>
        ))}
      </div>
    ));
  } else {
    list = pageSlice(byModel, tab, page).items.map((m, i) => {
      const found = findRemoteModel(remoteModels, m.model ?? "");
      return (
        <div key={`${m.model}-${m.kind}-${i}`} className="flex justify-between gap-3 border-b py-2 text-sm last:border-0" data-testid="usage-row">
          <span className="min-w-0 truncate">
            {found ? remoteModelLabel(found) : m.model}
            <span className="text-muted-foreground"> · {modelKindName(m.kind, t)} · {fill(t.accCallsFmt, { n: m.calls ?? 0 })}</span>
          </span>
          <span className="shrink-0 text-red-600">-{formatCredits(m.credits ?? 0)} {unit}</span>
        </div>
      );
    });
  }

  return (
    <section className="rounded-lg border bg-card p-5 shadow-sm" data-testid="usage-card">
      <h3 className="mb-3 text-base font-semibold">{t.accUsageTitle}</h3>
      <Tabs value={tab} onValueChange={(v) => onTab(v as UsageTab)}>
        <TabsList>
          <TabsTrigger value="tasks">{t.accUsageTabTasks}</TabsTrigger>
          <TabsTrigger value="date">{t.accUsageTabDate}</TabsTrigger>
          <TabsTrigger value="model">{t.accUsageTabModel}</TabsTrigger>
        </TabsList>
      </Tabs>
      <div className="custom-scrollbar mt-2 h-[360px] overflow-y-auto">
        {count > 0 ? failure : null}
        {list}
      </div>
      {count > 0 ? (
        <div className="mt-2 flex items-center justify-center gap-2 text-sm">
          <Button size="sm" variant="ghost" disabled={shown <= 1} onClick={() => onPage(shown - 1)}>{t.comPrev}</Button>
          <span className="tabular-nums">{shown} / {pages}</span>
          <Button size="sm" variant="ghost" disabled={shown >= pages} onClick={() => onPage(shown + 1)}>{t.comNext}</Button>
        </div>
      ) : null}
      <p className="mt-2 text-xs text-muted-foreground">{t.accBillingHint}</p>
    </section>
  );
}
