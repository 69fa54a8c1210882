// The feedback form's log ranges and the assembly of what is sent.
import { collect_diag_log, collect_manual_logs, submit_feedback, type DiagLogOptions } from "@/lib/bridge";
import { buildFrontendSnapshot } from "@/lib/frame/diag";

export type DiagRange = "1" | "2" | "5" | "day" | "recording";
export const DEFAULT_DIAG_RANGE: DiagRange = "5";

/** The arguments of `collect_diag_log` for a range; unset ones are sent as null. */
export function diagRangeArgs(range: DiagRange, lastWindow: { startMs: number; endMs: number } | null): DiagLogOptions {
  switch (range) {
    case "recording":
      return lastWindow ? { sinceMs: lastWindow.startMs, untilMs: lastWindow.endMs } : { maxFiles: 5 };
    case "day":
      return { sinceHours: 24 };
    default:
      return { maxFiles: Number(range) };
  }
}

export async function collectDiag(args: DiagLogOptions): Promise<string | null> {
  try {
    const text = await collect_diag_log<string>(args);
    return typeof text === "string" ? text : null;
  } catch {
    return null;
  }
}

export interface FeedbackInput {
  text: string;
  screenshot: string | null;
  contact: string;
  attachDiag: boolean;
  preview: string | null;
  rangeArgs: DiagLogOptions;
  logPaths: string[];
}

/** The diagnostic text: the run logs and the page's snapshot when attached, then the chosen files. */
export async function assembleDiagLog(input: FeedbackInput): Promise<string | null> {
  const parts: string[] = [];
  if (input.attachDiag) {
    const logs = input.preview ?? (await collectDiag(input.rangeArgs));
    if (logs) parts.push(logs);
    parts.push(buildFrontendSnapshot());
  }
  if (input.logPaths.length > 0) {
    const manual = await collect_manual_logs<string>(input.logPaths).catch(() => null);
    if (typeof manual === "string" && manual !== "") parts.push(manual);
  }
  return parts.length > 0 ? parts.join("\n") : null;
}

/** Sends the feedback; false when the text is empty and nothing was sent. Rejects with the command's error. */
export async function sendFeedback(input: FeedbackInput): Promise<boolean> {
  const text = input.text.trim();
  if (text === "") return false;
  const diagLog = await assembleDiagLog(input);
  const contact = input.contact.trim();
  await submit_feedback(text, input.screenshot, contact === "" ? null : contact, diagLog);
  return true;
}
