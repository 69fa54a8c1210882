// The shell's updater, resource and process keys behind the update cycle.
import { invoke } from "./core";

/** What the updater's check answers when a newer version can be installed. */
export interface UpdateInfo {
  rid: number;
  version: string;
  currentVersion?: string;
  body?: string | null;
  date?: string | null;
}

/** One message of the download-and-install progress channel. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

/** Null when there is nothing newer to install. */
export async function updater_check(): Promise<UpdateInfo | null> {
  return ((await invoke("plugin:updater|check")) ?? null) as UpdateInfo | null;
}

/**
 * Downloads, verifies and installs the held update; `onEvent` hears its progress until the
 * call settles.
 */
export async function updater_download_and_install(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const shell = window.__QL_INTERNALS__;
  if (!shell) throw new Error("the desktop shell's invoke entry point is missing");
  const channel = shell.transformCallback((record) => onEvent(record as DownloadEvent));
  try {
    await invoke("plugin:updater|download_and_install", { rid, onEvent: channel });
  } finally {
    shell.unregisterCallback(channel);
  }
}

/** Releases a resource the shell holds for the page, such as a pending update. */
export function resources_close(rid: number): Promise<void> {
  return invoke("plugin:resources|close", { rid });
}

export function process_restart(): Promise<void> {
  return invoke("plugin:process|restart");
}
