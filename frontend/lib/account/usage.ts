// The account page's records from the remote service, the rows built from them and their texts.
import { fill, type Texts } from "@/lib/i18n";

export interface UsageBreakdown {
  kind?: string;
  label?: string;
  units?: number;
  unit?: string;
  calls?: number;
  credits?: number;
  models?: string[];
}

export interface UsageTask {
  task_key?: string;
  task?: string;
  started_at?: string;
  ended_at?: string;
  breakdown?: UsageBreakdown[];
}

export interface LedgerItem {
  id?: string | number;
  type?: string;
  amount?: number;
  remark?: string;
  created_at?: string;
}

export interface ModelUsage {
  model?: string;
  kind?: string;
  calls?: number;
  credits?: number;
}

export interface TaskRow {
  kind: "task";
  key: string;
  time: string;
  end?: string;
  amount: number;
  models: string[];
  name: string;
  icon: string;
  step: string;
  units: number;
  unit: string;
  quantity: string;
}

export interface LedgerRow {
  kind: "ledger";
  key: string;
  time: string;
  amount: number;
  type: string;
  remark?: string;
}

export type UsageRow = TaskRow | LedgerRow;

/** Credits: three decimals without trailing zeros, but never fewer than two. */
export function formatCredits(value: number): string {
  const abs = Math.abs(value);
  const short = abs.toFixed(3).replace(/0+$/, "").replace(/\.$/, "");
  const decimals = short.includes(".") ? short.length - short.indexOf(".") - 1 : 0;
  return decimals >= 2 ? short : abs.toFixed(2);
}

/** A service time in milliseconds; a text without zone is UTC; null when unreadable. */
export function parseServiceTime(text: string | null | undefined): number | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  let s = text.trim();
  if (!s.includes("T")) s = s.replace(" ", "T");
  if (!/(Z|[+-]\d\d:\d\d)$/.test(s)) s += "Z";
  const ms = Date.parse(s);
  return Number.isNaN(ms) ? null : ms;
}

const pad = (n: number) => String(n).padStart(2, "0");

export function localDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function localClock(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

export function formatServiceTime(text: string): string {
  const ms = parseServiceTime(text);
  return ms === null ? text : `${localDate(ms)} ${localClock(ms)}`;
}

export function formatTimeSpan(start: string, end?: string): string {
  const shown = formatServiceTime(start);
  const a = parseServiceTime(start);
  const b = parseServiceTime(end);
  if (end === undefined || end === start || a === null || b === null) return shown;
  return `${shown} ~ ${localDate(a) === localDate(b) ? localClock(b) : formatServiceTime(end)}`;
}

type TaskKey = "taskNameLive" | "taskNameOffline" | "taskNameSummary" | "taskNameTts" | "taskNameTranslate" | "taskNameOther";
const TASKS: [string[], TaskKey, string][] = [
  [["实时转录", "一次录音"], "taskNameLive", "🎙"],
  [["离线识别", "一次离线识别"], "taskNameOffline", "📄"],
  [["会议总结", "一次会议总结"], "taskNameSummary", "📝"],
  [["语音合成", "一次语音合成"], "taskNameTts", "🔊"],
  [["翻译", "一次翻译"], "taskNameTranslate", "🌐"],
  [["其他调用", "一次调用"], "taskNameOther", ""],
];

export function taskName(service: string, t: Texts): { name: string; icon: string } {
  const hit = TASKS.find(([names]) => names.includes(service));
  return hit ? { name: t[hit[1]], icon: hit[2] } : { name: service, icon: "" };
}

export function stepLabel(b: UsageBreakdown, t: Texts): string {
  switch (b.kind) {
    case "asr": return t.stepKindAsr;
    case "translate": return t.taskNameTranslate;
    case "summary": return t.taskNameSummary;
    case "tts": return t.taskNameTts;
    default: return b.label ?? "";
  }
}

export function unitName(unit: string, t: Texts): string {
  return unit === "seconds" ? t.accUnitSeconds : unit === "chars" ? t.accUnitChars : unit;
}

export function ledgerTypeName(type: string | undefined, t: Texts): string {
  switch (type ?? "") {
    case "gift": return t.accLedgerGift;
    case "consume": return t.accLedgerConsume;
    case "adjust": return t.accLedgerAdjust;
    case "refund": return t.accLedgerRefund;
    case "expire": return t.accLedgerExpire;
    case "": return t.accLedgerOther;
    default: return type as string;
  }
}

/** The "By task" rows: every charged step of every task and every ledger item but spending, newest first. */
export function buildTaskRows(tasks: readonly UsageTask[], ledger: readonly LedgerItem[], t: Texts): UsageRow[] {
  const rows: UsageRow[] = [];
  for (const task of tasks) {
    const { name, icon } = taskName(task.task ?? "", t);
    for (const b of task.breakdown ?? []) {
      const units = b.units ?? 0;
      const credits = b.credits ?? 0;
      if (units === 0 && credits === 0) continue;
      const unit = unitName(b.unit ?? "", t);
      let quantity = `${Math.round(units)} ${unit}`;
      if ((b.calls ?? 0) > 1) quantity += ` · ${fill(t.accCallsFmt, { n: b.calls ?? 0 })}`;
      rows.push({
        kind: "task", key: `task:${task.task_key ?? ""}:${b.kind ?? ""}`, time: task.started_at ?? "", end: task.ended_at,
        amount: -credits, models: b.models ?? [], name, icon, step: stepLabel(b, t), units, unit, quantity,
      });
    }
  }
  for (const item of ledger) {
    if (item.type === "consume") continue;
    rows.push({ kind: "ledger", key: `ledger:${item.id ?? ""}`, time: item.created_at ?? "", amount: item.amount ?? 0, type: ledgerTypeName(item.type, t), remark: item.remark || undefined });
  }
  const at = (r: UsageRow) => parseServiceTime(r.time) ?? -Infinity;
  return rows.sort((a, b) => at(b) - at(a));
}

/** A signed amount as the ledger shows it: "+" in front of 0 or more. */
export function signedAmount(amount: number): string {
  return amount >= 0 ? `+${amount}` : String(amount);
}

export interface DayRow {
  date: string;
  used: number;
  received: number;
  tasks: { name: string; icon: string; step: string; credits: number; totals: string[] }[];
  ledger: { type: string; amount: number }[];
}

export function buildDayRows(rows: readonly UsageRow[], t: Texts): DayRow[] {
  const days = new Map<string, DayRow & { unitSums: Map<string, Map<string, number>> }>();
  for (const r of rows) {
    const ms = parseServiceTime(r.time);
    if (ms === null) continue;
    const date = localDate(ms);
    let day = days.get(date);
    if (!day) {
      day = { date, used: 0, received: 0, tasks: [], ledger: [], unitSums: new Map() };
      days.set(date, day);
    }
    if (r.amount < 0) day.used += -r.amount;
    if (r.amount > 0) day.received += r.amount;
    if (r.kind === "task") {
      const id = `${r.name}\u0000${r.step}`;
      let group = day.tasks.find((g) => `${g.name}\u0000${g.step}` === id);
      if (!group) {
        group = { name: r.name, icon: r.icon, step: r.step, credits: 0, totals: [] };
        day.tasks.push(group);
        day.unitSums.set(id, new Map());
      }
      group.credits += -r.amount;
      const sums = day.unitSums.get(id) as Map<string, number>;
      sums.set(r.unit, (sums.get(r.unit) ?? 0) + r.units);
      group.totals = [...sums].map(([unit, n]) => fill(t.accTotalFmt, { n: Math.round(n), unit }));
    } else {
      const group = day.ledger.find((g) => g.type === r.type);
      if (group) group.amount += r.amount;
      else day.ledger.push({ type: r.type, amount: r.amount });
    }
  }
  return [...days.values()]
    .sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0))
    .map(({ unitSums: _sums, ...day }) => day);
}

export type UsageTab = "tasks" | "date" | "model";
export const PAGE_SIZES: Record<UsageTab, number> = { tasks: 10, date: 5, model: 10 };

export function pageCount(count: number, size: number): number {
  return Math.max(1, Math.ceil(count / size));
}

export interface Paging {
  tab: UsageTab;
  page: number;
  refreshes: number;
}

/** Paging returns to page 1 whenever the tab or the refresh counter changes. */
export function pagingAfter(p: Paging, action: { type: "tab"; tab: UsageTab } | { type: "refresh" } | { type: "page"; page: number }): Paging {
  switch (action.type) {
    case "tab": return { ...p, tab: action.tab, page: 1 };
    case "refresh": return { ...p, refreshes: p.refreshes + 1, page: 1 };
    case "page": return { ...p, page: Math.max(1, action.page) };
  }
}

export function pageSlice<T>(items: readonly T[], tab: UsageTab, page: number): { items: T[]; page: number; pages: number } {
  const size = PAGE_SIZES[tab];
  const pages = pageCount(items.length, size);
  const shown = Math.min(page, pages);
  return { items: items.slice((shown - 1) * size, shown * size), page: shown, pages };
}

export function modelKindName(kind: string | undefined, t: Texts): string {
  return kind === "asr" ? t.accModelKindAsr : kind === "tts" ? t.accModelKindTts : t.accModelKindTranslate;
}
