import { beforeEach, describe, expect, it } from "vitest";
import { downloadPercent, isNewerVersion, UpdaterController, type UpdatePhase } from "@/lib/updater";
import {
  LOW_CREDIT_MUTED_KEY,
  lowCreditShown,
  nextNotice,
  noticeDismissKey,
  refreshLowCredit,
  tickerItems,
  type Announcement,
  type LowCreditState,
} from "@/lib/updater/notices";
import { installFakeShell, type FakeShell } from "./fake_shell";

function memoryStorage(): Map<string, string> {
  const data = new Map<string, string>();
  (globalThis as { localStorage?: unknown }).localStorage = {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, String(v)),
    removeItem: (k: string) => void data.delete(k),
  };
  return data;
}

describe("version order and progress", () => {
  it.each([
    ["0.2.10", "0.2.9", true],
    ["0.2.9", "0.2.10", false],
    ["1.0", "1.0.0", false],
    ["1.0.0", "1.0", false],
    ["1.0.1", "1.0", true],
    ["0.3.0-beta", "0.2.9", true],
    ["v1.0", "0.9", false],
    ["0.2.1", "0.2.1", false],
  ])("%s newer than %s: %s", (a, b, newer) => {
    expect(isNewerVersion(a, b)).toBe(newer);
  });

  it.each([
    [0, 1000, 0],
    [250, 1000, 25],
    [750, 1000, 75],
    [5, 1000, 1],
    [4, 1000, 0],
    [2000, 1000, 100],
    [10, undefined, undefined],
    [10, 0, undefined],
  ])("received %s of %s → %s %%", (received, total, percent) => {
    expect(downloadPercent(received, total)).toBe(percent);
  });
});

describe("UpdaterController against the shell's updater keys", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
  });

  it("installNow before any check fails with no pending update and sends nothing", async () => {
    const c = new UpdaterController();
    await c.installNow();
    expect(c.phase).toEqual({ kind: "error", stage: "update", message: "no pending update" });
    expect(shell.calls).toEqual([]);
  });

  it("checks, downloads with progress 0, 25, 75 %, installs and restarts", async () => {
    shell.answers.set("plugin:updater|check", () => ({ rid: 7, version: "0.2.10", currentVersion: "0.2.1", body: "Fixes", date: null }));
    const seen: UpdatePhase[] = [];
    let finishDownload: () => void = () => {};
    shell.answers.set("plugin:updater|download_and_install", (args) => {
      const channel = args.onEvent as number;
      shell.emit(channel, { event: "Started", data: { contentLength: 1000 } });
      shell.emit(channel, { event: "Progress", data: { chunkLength: 250 } });
      shell.emit(channel, { event: "Progress", data: { chunkLength: 500 } });
      shell.emit(channel, { event: "Finished" });
      return new Promise<void>((r) => (finishDownload = r));
    });
    const c = new UpdaterController();
    c.store.subscribe(() => seen.push(c.phase));
    await c.checkNow();
    expect(c.phase).toEqual({ kind: "available", version: "0.2.10", notes: "Fixes" });
    const installing = c.installNow();
    await Promise.resolve();
    expect(shell.callbacks.size).toBe(1);
    finishDownload();
    await installing;
    const percents = seen.filter((p) => p.kind === "downloading").map((p) => (p.kind === "downloading" ? downloadPercent(p.received, p.total) ?? 0 : -1));
    expect(percents).toEqual([0, 0, 25, 75]);
    expect(seen.at(-1)).toEqual({ kind: "installing", version: "0.2.10" });
    expect(shell.calls.map((x) => x.cmd)).toEqual(["plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart"]);
    expect(shell.calls[1].args).toEqual({ rid: 7, onEvent: expect.any(Number) });
    // The progress channel goes once the call has settled.
    expect(shell.callbacks.size).toBe(0);
  });

  it("without Started the percentage stays 0; a failed install keeps the update held", async () => {
    shell.answers.set("plugin:updater|check", () => ({ rid: 3, version: "0.3.0" }));
    shell.answers.set("plugin:updater|download_and_install", (args) => {
      shell.emit(args.onEvent as number, { event: "Progress", data: { chunkLength: 400 } });
      throw "signature mismatch";
    });
    const c = new UpdaterController();
    const seen: UpdatePhase[] = [];
    c.store.subscribe(() => seen.push(c.phase));
    await c.checkNow();
    expect(c.phase).toEqual({ kind: "available", version: "0.3.0" });
    await c.installNow();
    expect(seen.filter((p) => p.kind === "downloading")).toEqual([
      { kind: "downloading", version: "0.3.0", received: 0 },
      { kind: "downloading", version: "0.3.0", received: 400 },
    ]);
    expect(c.phase).toEqual({ kind: "error", stage: "update", message: "signature mismatch" });
    // Still held: a second try goes to the same update without a new check.
    await c.installNow();
    expect(shell.calls.filter((x) => x.cmd === "plugin:updater|download_and_install").map((x) => x.args.rid)).toEqual([3, 3]);
  });

  it("a new check releases the held update; none → latest; failure → check error; dispose releases", async () => {
    let answer: unknown = { rid: 1, version: "0.2.10" };
    shell.answers.set("plugin:updater|check", () => {
      if (answer instanceof Error) throw answer;
      return answer;
    });
    const c = new UpdaterController();
    await c.checkNow();
    answer = null;
    await c.checkNow();
    expect(c.phase).toEqual({ kind: "latest" });
    answer = new Error("remote service not configured");
    await c.checkNow();
    expect(c.phase).toEqual({ kind: "error", stage: "check", message: "remote service not configured" });
    answer = { rid: 2, version: "0.2.11" };
    await c.checkNow();
    c.reset();
    expect(c.phase).toEqual({ kind: "idle" });
    c.dispose();
    expect(shell.calls.filter((x) => x.cmd === "plugin:resources|close").map((x) => x.args)).toEqual([{ rid: 1 }, { rid: 2 }]);
  });
});

describe("important notice", () => {
  it.each([
    [{ text: "a", updated_at: "" }, "h97"],
    [{ text: "ab" }, "h3105"],
    [{ text: "" }, "h0"],
    [{ text: "x".repeat(20) }, `h${[..."x".repeat(20)].reduce((h, c) => (Math.imul(h, 31) + c.charCodeAt(0)) | 0, 0)}`],
    [{ text: "维护通知|Maintenance", updated_at: "2026-01-01" }, "2026-01-01"],
  ])("%j has the key %s", (notice, key) => {
    expect(noticeDismissKey(notice)).toBe(key);
  });

  it("a long text wraps to a negative key and an empty text clears the notice", () => {
    expect(noticeDismissKey({ text: "Scheduled maintenance tonight" })).toMatch(/^h-\d+$/);
    expect(nextNotice({ text: "   " })).toBeNull();
    expect(nextNotice({ text: "hi", updated_at: "" })).toEqual({ text: "hi", updated_at: "" });
  });
});

describe("low-balance banner", () => {
  let shell: FakeShell;
  let storage: Map<string, string>;
  let usage: Record<string, unknown>;
  let enabled: boolean;
  beforeEach(() => {
    shell = installFakeShell();
    storage = memoryStorage();
    enabled = true;
    shell.answers.set("get_remote_enabled", () => enabled);
    shell.answers.set("get_remote_usage", () => usage);
  });
  const start: LowCreditState = { balance: null, low: false, muted: false };

  it.each([
    [{ credits: 20 }, true],
    [{ credits: 21 }, false],
    [{ credits: 5, low_balance: false }, false],
    [{ credits: 50, threshold: 100 }, true],
    [{ credits: 30, low_balance: true }, true],
  ])("usage %j shows the banner: %s", async (u, shown) => {
    usage = u;
    expect(lowCreditShown(await refreshLowCredit(start), false)).toBe(shown);
  });

  it("muted at 10, seen at 50 → the key goes; back at 10 it shows again; remote off hides it", async () => {
    storage.set(LOW_CREDIT_MUTED_KEY, JSON.stringify({ balance: 10 }));
    let s: LowCreditState = { ...start, muted: true };
    usage = { credits: 10 };
    s = await refreshLowCredit(s);
    expect(lowCreditShown(s, false)).toBe(false);
    usage = { credits: 50 };
    s = await refreshLowCredit(s);
    expect(storage.has(LOW_CREDIT_MUTED_KEY)).toBe(false);
    usage = { credits: 10 };
    s = await refreshLowCredit(s);
    expect(lowCreditShown(s, false)).toBe(true);
    expect(lowCreditShown(s, true)).toBe(false);
    enabled = false;
    s = await refreshLowCredit(s);
    expect(s).toEqual({ balance: null, low: false, muted: false });
  });

  it("a failed usage read keeps what was shown", async () => {
    usage = { credits: 3 };
    const shown = await refreshLowCredit(start);
    shell.answers.set("get_remote_usage", () => {
      throw "远程服务未配置";
    });
    expect(await refreshLowCredit(shown)).toEqual(shown);
  });
});

describe("announcement ticker", () => {
  const a = (id: string, channel?: string | null): Announcement => ({ id, type: "announcement", title: id, body: "", channel });
  it("rotates footer and channel-less announcements, not popups or closed ones", () => {
    const list = [a("f", "footer"), a("n"), a("e", ""), a("nul", null), a("p", "popup")];
    expect(tickerItems(list, new Set()).map((x) => x.id)).toEqual(["f", "n", "e", "nul"]);
    expect(tickerItems(list, new Set(["n"])).map((x) => x.id)).toEqual(["f", "e", "nul"]);
  });
});
