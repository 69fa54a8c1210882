// The invoke entry point hosts install in every page (src/ipc/page_internals.js).
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import type { ShellInternals } from "@/lib/bridge/core";

const source = readFileSync(path.resolve(__dirname, "../../../src/ipc/page_internals.js"), "utf8");

function install(post: (text: string) => void) {
  const win: { __QL_INTERNALS__?: ShellInternals } = {};
  let receive: (text: string) => void = () => {};
  const channel = { post, listen: (fn: (text: string) => void) => { receive = fn; } };
  new Function("window", `${source}(arguments[1]);`)(win, channel);
  return { shell: win.__QL_INTERNALS__!, receive: (m: unknown) => receive(JSON.stringify(m)) };
}

describe("page invoke entry point", () => {
  it("numbers calls and settles each with its own reply", async () => {
    const sent: { id: number; cmd: string; args: unknown }[] = [];
    const { shell, receive } = install((text) => sent.push(JSON.parse(text)));
    const a = shell.invoke("get_recording_state");
    const b = shell.invoke("set_mic_mute", { enabled: true });
    expect(sent).toEqual([
      { id: 1, cmd: "get_recording_state", args: {} },
      { id: 2, cmd: "set_mic_mute", args: { enabled: true } },
    ]);
    receive({ id: 2, ok: false, error: "没有录音" });
    receive({ id: 1, ok: true, value: { recording: false } });
    receive({ id: 1, ok: true, value: "late duplicate" });
    await expect(a).resolves.toEqual({ recording: false });
    await expect(b).rejects.toBe("没有录音");
  });

  it("delivers event records to callbacks until they are removed; once-callbacks run once", () => {
    const { shell, receive } = install(() => {});
    const got: unknown[] = [];
    const keep = shell.transformCallback((r) => got.push(["keep", r]));
    const once = shell.transformCallback((r) => got.push(["once", r]), true);
    receive({ callback: keep, record: { event: "e", id: 1, payload: 1 } });
    receive({ callback: once, record: { event: "e", id: 2, payload: 2 } });
    receive({ callback: once, record: { event: "e", id: 2, payload: 3 } });
    shell.unregisterCallback(keep);
    receive({ callback: keep, record: { event: "e", id: 1, payload: 4 } });
    expect(got).toEqual([
      ["keep", { event: "e", id: 1, payload: 1 }],
      ["once", { event: "e", id: 2, payload: 2 }],
    ]);
  });

  it("takes an array of messages as if each had come alone, in order, after those still waiting", async () => {
    const { shell, receive } = install(() => {});
    const seen: string[] = [];
    let lastSeen!: () => void;
    const last = new Promise<void>((resolve) => (lastSeen = resolve));
    const events = shell.transformCallback((r) => {
      const n = (r as { payload: number }).payload;
      seen.push(`event ${n}`);
      if (n === 3) lastSeen();
    });
    const call = shell.invoke("x").then((v) => seen.push(`reply ${v}`));
    receive([{ id: 1, ok: true, value: "a" }, null, { callback: events, record: { payload: 1 } }, { callback: events, record: { payload: 2 } }]);
    receive({ callback: events, record: { payload: 3 } });
    await call;
    await last;
    expect(seen).toEqual(["reply a", "event 1", "event 2", "event 3"]);
  });

  it("a burst longer than one pump event reaches every callback once, in order, before later texts", async () => {
    const { shell, receive } = install(() => {});
    const seen: number[] = [];
    let done!: () => void;
    const all = new Promise<void>((resolve) => (done = resolve));
    const events = shell.transformCallback((r) => {
      seen.push((r as { payload: number }).payload);
      if (seen.length === 1202) done();
    });
    const burst = (from: number, count: number) =>
      Array.from({ length: count }, (_, i) => ({ callback: events, record: { payload: from + i } }));
    receive(burst(0, 1100));
    receive(burst(1100, 70));
    await Promise.resolve();
    receive(burst(1170, 32));
    await all;
    expect(seen).toEqual(Array.from({ length: 1202 }, (_, i) => i));
    receive({ callback: events, record: { payload: 1202 } });
    expect(seen.at(-1)).toBe(1202);
  });

  it("hands each payload of a group on as its own record, in order, and counts what still waits", async () => {
    const { shell, receive } = install(() => {});
    const seen: unknown[] = [];
    let done!: () => void;
    const all = new Promise<void>((resolve) => (done = resolve));
    const total = 10_003;
    const inline = shell.transformCallback((r) => {
      seen.push(r);
      if (seen.length === total) done();
    }, false, true);
    const payloads = Array.from({ length: 10_000 }, (_, i) => ({ delta: `w${i}` }));
    receive([
      { callback: inline, record: { event: "s", id: 4, payload: "first" } },
      { callback: inline, record: { event: "s", id: 4 }, payloads },
      { callback: inline, record: { event: "s", id: 4 }, payloads: [null] },
      { callback: inline, record: { event: "s", id: 4, payload: "last" } },
    ]);
    // More than one task takes in: the rest waits, and the count says so until it is handed on.
    expect(shell.waiting!()).toBe(total - seen.length);
    expect(shell.waiting!()).toBeGreaterThan(0);
    await all;
    expect(shell.waiting!()).toBe(0);
    expect(seen[0]).toEqual({ event: "s", id: 4, payload: "first" });
    expect(seen.slice(1, 10_001)).toEqual(payloads.map((payload) => ({ event: "s", id: 4, payload })));
    expect(seen.slice(10_001)).toEqual([{ event: "s", id: 4, payload: null }, { event: "s", id: 4, payload: "last" }]);
    // Each record is its own object: a callback that changes one changes no other.
    expect(new Set(seen).size).toBe(total);
  });

  it("a callback that throws in a burst leaves the rest of the burst to be delivered", async () => {
    const { shell, receive } = install(() => {});
    const seen: number[] = [];
    let finished!: () => void;
    const done = new Promise<void>((resolve) => (finished = resolve));
    const failing = shell.transformCallback(() => {
      throw new Error("listener fault");
    }, false, true);
    const counting = shell.transformCallback((r) => {
      seen.push((r as { payload: number }).payload);
      if (seen.length === 3) finished();
    }, false, true);
    const ev = (callback: number, payload: number) => ({ callback, record: { payload } });
    expect(() => receive([ev(counting, 1), ev(failing, 0), ev(counting, 2), ev(counting, 3)])).toThrow("listener fault");
    await done;
    expect(seen).toEqual([1, 2, 3]);
  });

  it("a channel that cannot send rejects the call", async () => {
    const { shell } = install(() => {
      throw new Error("closed");
    });
    await expect(shell.invoke("x")).rejects.toBe("Error: closed");
  });
  it("keeps the keys that come with error replies and event texts, by text, the oldest going first", async () => {
    const { shell, receive } = install(() => {});
    const key = { key: "natWsConnectFailed", text: "WebSocket 连接失败: timed out", params: { error: "timed out" } };
    const call = shell.invoke("start_recording");
    receive({ id: 1, ok: false, error: key.text, errorKey: key });
    await expect(call).rejects.toBe(key.text);
    expect(shell.messageKey!(key.text)).toEqual(key);
    // A reply that succeeds may carry a failure's words too (a health check's streaming error).
    const probed = { key: "natStreamingConnectTimeout", text: "流式识别连接超时（8s）", params: { s: "8" } };
    const health = shell.invoke("check_remote_asr_health");
    receive({ id: 2, ok: true, value: { ok: true, streamingError: probed.text, streamingErrorKey: probed } });
    await expect(health).resolves.toMatchObject({ streamingError: probed.text });
    expect(shell.messageKey!(probed.text)).toEqual(probed);

    const seen: unknown[] = [];
    const events = shell.transformCallback((r) => seen.push(r), false, true);
    const said = { key: "natHelperError", text: "本地推理引擎错误: x", params: { error: "x" } };
    receive({ callback: events, record: { event: "e", id: 1, payload: { error: said.text, errorKey: said, other: "y", otherKey: "not a key" } } });
    expect(seen).toHaveLength(1);
    expect(shell.messageKey!(said.text)).toEqual(said);
    expect(shell.messageKey!("y")).toBeUndefined();

    for (let i = 0; i < 256; i++) receive({ callback: events, record: { event: "e", id: 1, payload: { message: `m${i}`, messageKey: { ...said, text: `m${i}` } } } });
    expect(shell.messageKey!(key.text)).toBeUndefined();
    expect(shell.messageKey!("m255")).toMatchObject({ text: "m255" });
  });
});
