import { invoke, opt } from "./core";
import type { DiagLogOptions } from "./types";

export async function fetch_notice_documents<D = unknown>(lang?: string | null): Promise<D[]> {
  const result = (await invoke("fetch_notice_documents", { lang: opt(lang) })) as { items?: D[] | null } | null;
  return result?.items ?? [];
}

export function fetch_welcome<T = unknown>(lang?: string | null): Promise<T> {
  return invoke("fetch_welcome", { lang: opt(lang) });
}

export function fetch_remote_messages<T = unknown>(lang?: string | null): Promise<T> {
  return invoke("fetch_remote_messages", { lang: opt(lang) });
}

export function fetch_important_notice<T = unknown>(lang?: string | null): Promise<T> {
  return invoke("fetch_important_notice", { lang: opt(lang) });
}

export function get_remote_usage<T = unknown>(): Promise<T> {
  return invoke("get_remote_usage");
}

export function get_remote_ledger<T = unknown>(): Promise<T> {
  return invoke("get_remote_ledger");
}

export function get_remote_usage_by_model<T = unknown>(): Promise<T> {
  return invoke("get_remote_usage_by_model");
}

export function get_remote_usage_tasks<T = unknown>(): Promise<T> {
  return invoke("get_remote_usage_tasks");
}

export function submit_feedback<T = unknown>(
  text: string,
  screenshot?: string | null,
  contact?: string | null,
  diagLog?: string | null,
): Promise<T> {
  return invoke("submit_feedback", {
    text,
    screenshot: opt(screenshot),
    contact: opt(contact),
    diagLog: opt(diagLog),
  });
}

export function collect_diag_log<T = unknown>(options?: DiagLogOptions | null): Promise<T> {
  return invoke("collect_diag_log", {
    maxFiles: opt(options?.maxFiles),
    sinceHours: opt(options?.sinceHours),
    sinceMs: opt(options?.sinceMs),
    untilMs: opt(options?.untilMs),
  });
}

export function get_log_dir<T = unknown>(): Promise<T> {
  return invoke("get_log_dir");
}

export function open_log_folder<T = unknown>(): Promise<T> {
  return invoke("open_log_folder");
}

export function get_build_info<T = unknown>(): Promise<T> {
  return invoke("get_build_info");
}

export function collect_manual_logs<T = unknown>(paths: string[]): Promise<T> {
  return invoke("collect_manual_logs", { paths });
}

export function open_external_url<T = unknown>(url: string): Promise<T> {
  return invoke("open_external_url", { url });
}
