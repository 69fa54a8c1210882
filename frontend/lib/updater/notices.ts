// The rules behind the important notice, the low-balance banner and the announcement ticker.
import { get_remote_enabled, get_remote_usage } from "@/lib/bridge";
import { safeStorage } from "@/lib/store";

export const NEVER_REMIND_KEY = "zel:updateBanner.neverRemind";
export const NOTICE_DISMISSED_KEY = "zel:importantNotice.dismissed";
export const LOW_CREDIT_MUTED_KEY = "zel:lowCreditBanner.muted";

export interface ImportantNotice {
  text: string;
  updated_at?: string | null;
  lang?: string;
}

/** 31·h + c over the UTF-16 code units, wrapped to a signed 32-bit integer. */
export function textHash(text: string): number {
  let hash = 0;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) | 0;
  return hash;
}

/** The key a dismissal of this notice is stored under. */
export function noticeDismissKey(notice: ImportantNotice): string {
  const stamp = notice.updated_at ?? "";
  return stamp !== "" ? stamp : `h${textHash(String(notice.text ?? ""))}`;
}

/** The notice after one fetch result: an empty text clears it. */
export function nextNotice(result: ImportantNotice | null | undefined): ImportantNotice | null {
  if (!result || String(result.text ?? "").trim() === "") return null;
  return result;
}

export interface LowCreditState {
  balance: number | null;
  low: boolean;
  muted: boolean;
}

export const initialLowCredit = (): LowCreditState => ({ balance: null, low: false, muted: (safeStorage.get(LOW_CREDIT_MUTED_KEY) ?? "") !== "" });

interface Usage {
  credits?: number;
  threshold?: number | null;
  low_balance?: boolean | null;
}

/** One refresh of the balance; any failure leaves the former state. */
export async function refreshLowCredit(prev: LowCreditState): Promise<LowCreditState> {
  try {
    if (!(await get_remote_enabled<boolean>())) return { ...prev, balance: null, low: false };
    const usage = ((await get_remote_usage<Usage>()) ?? {}) as Usage;
    const credits = Number(usage.credits);
    if (!Number.isFinite(credits)) return prev;
    const threshold = typeof usage.threshold === "number" ? usage.threshold : 20;
    let muted = prev.muted;
    if (credits > threshold) {
      safeStorage.remove(LOW_CREDIT_MUTED_KEY);
      muted = false;
    }
    const low = typeof usage.low_balance === "boolean" ? usage.low_balance : credits <= threshold;
    return { balance: credits, low, muted };
  } catch {
    return prev;
  }
}

export const lowCreditShown = (s: LowCreditState, closed: boolean): boolean => s.low && s.balance !== null && !closed && !s.muted;

export interface Announcement {
  id: string;
  type: string;
  channel?: string | null;
  title: string;
  body: string;
}

/** The announcements the status bar rotates through, in the order received. */
export function tickerItems(list: Announcement[], closed: ReadonlySet<string>): Announcement[] {
  return list.filter((a) => {
    const channel = a.channel ?? "";
    return (channel === "" || channel === "footer") && !closed.has(String(a.id));
  });
}

/** The label key and colour of an announcement's kind. */
export function announcementKind(type: string): { key: "msgTypeAnnouncement" | "msgTypeUpdate" | "msgTypeTip"; tone: "green" | "amber" | "blue" } {
  if (type === "announcement") return { key: "msgTypeAnnouncement", tone: "green" };
  if (type === "update") return { key: "msgTypeUpdate", tone: "amber" };
  return { key: "msgTypeTip", tone: "blue" };
}
