// The update cycle: version order, download progress and the controller that drives the
// shell's updater through check, download, installation and restart.
import { useEffect, useMemo } from "react";
import {
  open_external_url,
  process_restart,
  resources_close,
  updater_check,
  updater_download_and_install,
  type UpdateInfo,
} from "@/lib/bridge";
import { fullInstallerUrl, SITE_URL } from "@/lib/frame/notices";
import { currentTexts, nativeText } from "@/lib/i18n";
import { createStore, useStore, type Store } from "@/lib/store";

export type UpdatePhase =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; version: string; notes?: string }
  | { kind: "latest" }
  | { kind: "downloading"; version: string; received: number; total?: number }
  | { kind: "installing"; version: string }
  | { kind: "error"; stage: "check" | "update"; message: string };

/** True when version a is newer than b; parts are compared by their leading digits. */
export function isNewerVersion(a: string, b: string): boolean {
  const parts = (v: string) => String(v).split(".").map((p) => {
    const digits = /^\d+/.exec(p);
    return digits ? parseInt(digits[0], 10) : 0;
  });
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d > 0;
  }
  return false;
}

/** The whole percentage of a download, or none while its size is unknown. */
export function downloadPercent(received: number, total?: number | null): number | undefined {
  if (total === undefined || total === null || !(total > 0)) return undefined;
  return Math.min(100, Math.max(0, Math.floor((received / total) * 100 + 0.5)));
}

/** A rejection's text as the page shows it. */
export function errorText(error: unknown): string {
  const raw = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
  return nativeText(currentTexts(), raw);
}

const open = (url: string) => {
  try {
    void open_external_url(url).catch(() => {});
  } catch {
    // Opening a page is a convenience; nothing to report.
  }
};

export class UpdaterController {
  readonly store: Store<{ phase: UpdatePhase }> = createStore<{ phase: UpdatePhase }>({ phase: { kind: "idle" } });
  private pending: UpdateInfo | null = null;
  private disposed = false;

  get phase(): UpdatePhase {
    return this.store.getState().phase;
  }

  private set(phase: UpdatePhase): void {
    if (!this.disposed) this.store.setState({ phase });
  }

  private release(): void {
    const held = this.pending;
    this.pending = null;
    if (!held) return;
    try {
      void resources_close(held.rid).catch(() => {});
    } catch {
      // A handle the shell cannot release any more is gone anyway.
    }
  }

  async checkNow(): Promise<void> {
    this.set({ kind: "checking" });
    this.release();
    try {
      const update = await updater_check();
      if (this.disposed) {
        if (update) void resources_close(update.rid).catch(() => {});
        return;
      }
      if (update) {
        this.pending = update;
        const notes = update.body ? String(update.body) : undefined;
        this.set({ kind: "available", version: String(update.version), ...(notes ? { notes } : {}) });
      } else {
        this.set({ kind: "latest" });
      }
    } catch (error) {
      this.set({ kind: "error", stage: "check", message: errorText(error) });
    }
  }

  async installNow(): Promise<void> {
    const update = this.pending;
    if (!update) {
      this.set({ kind: "error", stage: "update", message: "no pending update" });
      return;
    }
    const version = String(update.version);
    let received = 0;
    let total: number | undefined;
    this.set({ kind: "downloading", version, received: 0 });
    try {
      await updater_download_and_install(update.rid, (message) => {
        if (message.event === "Started") {
          const length = message.data?.contentLength;
          total = typeof length === "number" ? length : undefined;
          received = 0;
          this.set({ kind: "downloading", version, received, ...(total !== undefined ? { total } : {}) });
        } else if (message.event === "Progress") {
          received += Number(message.data?.chunkLength ?? 0);
          this.set({ kind: "downloading", version, received, ...(total !== undefined ? { total } : {}) });
        } else if (message.event === "Finished") {
          this.set({ kind: "installing", version });
        }
      });
      await process_restart();
    } catch (error) {
      this.set({ kind: "error", stage: "update", message: errorText(error) });
    }
  }

  reset(): void {
    this.set({ kind: "idle" });
  }

  downloadFullInstaller(): void {
    open(fullInstallerUrl);
  }

  openWebsite(): void {
    if (SITE_URL) open(SITE_URL);
  }

  /** The owner is going away: the pending update is released. */
  dispose(): void {
    this.release();
    this.disposed = true;
  }
}

/** One controller for the calling component, released when it goes away. */
export function useUpdaterController({ autoCheck }: { autoCheck: boolean }): { controller: UpdaterController; phase: UpdatePhase } {
  const controller = useMemo(() => new UpdaterController(), []);
  const phase = useStore(controller.store, (s) => s.phase);
  useEffect(() => {
    if (autoCheck) void controller.checkNow();
    return () => controller.dispose();
  }, [controller, autoCheck]);
  return { controller, phase };
}
