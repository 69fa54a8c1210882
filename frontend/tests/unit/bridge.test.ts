import { beforeEach, describe, expect, it } from "vitest";
import * as bridge from "@/lib/bridge";
import { FakeShell, installFakeShell } from "./fake_shell";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});

// The exact text on the wire: key order and explicit nulls included.
async function sent(call: () => Promise<unknown>) {
  await call();
  return { cmd: shell.last().cmd, json: JSON.stringify(shell.last().args) };
}

describe("wire forms", () => {
  it.each([
    ["start_recording with a name only", () => bridge.start_recording("M"),
      "start_recording", '{"micDeviceName":null,"systemDeviceName":null,"meetingName":"M"}'],
    ["start_recording with devices", () => bridge.start_recording("M", "mic", "out"),
      "start_recording", '{"micDeviceName":"mic","systemDeviceName":"out","meetingName":"M"}'],
    ["stop_recording nests save_path", () => bridge.stop_recording("/tmp/x"),
      "stop_recording", '{"args":{"save_path":"/tmp/x"}}'],
    ["api_get_recordings carries authToken alone", () => bridge.api_get_recordings(),
      "api_get_recordings", '{"authToken":null}'],
    ["retranscription with empty language", () => bridge.start_retranscription_command("m", "/f", "sense-voice", null, ""),
      "start_retranscription_command",
      '{"meetingId":"m","meetingFolderPath":"/f","language":"auto","model":"sense-voice","provider":null,"estimatedRtf":null}'],
    ["retranscription without language", () => bridge.start_retranscription_command("m", "/f"),
      "start_retranscription_command",
      '{"meetingId":"m","meetingFolderPath":"/f","language":"auto","model":null,"provider":null,"estimatedRtf":null}'],
    ["retranscription with zh", () => bridge.start_retranscription_command("m", "/f", null, null, "zh"),
      "start_retranscription_command",
      '{"meetingId":"m","meetingFolderPath":"/f","language":"zh","model":null,"provider":null,"estimatedRtf":null}'],
    ["set_remote_model_choice with asr only", () => bridge.set_remote_model_choice({ asr: "a" }),
      "set_remote_model_choice", '{"asr":"a","asrMode":null,"asrOffline":null,"translate":null,"summary":null,"tts":null}'],
    ["summary_generate without options", () => bridge.summary_generate("r", { protocol: "openai", endpoint: "e", apiKey: "k", model: "m" }, "p"),
      "summary_generate",
      '{"requestId":"r","config":{"protocol":"openai","endpoint":"e","apiKey":"k","model":"m"},"prompt":"p","maxTokens":null,"temperature":null}'],
    ["summary_generate with maxTokens alone", () => bridge.summary_generate("r", { protocol: "openai", endpoint: "e", apiKey: "k", model: "m" }, "p", { maxTokens: 8192 }),
      "summary_generate",
      '{"requestId":"r","config":{"protocol":"openai","endpoint":"e","apiKey":"k","model":"m"},"prompt":"p","maxTokens":8192,"temperature":null}'],
    ["collect_diag_log without options", () => bridge.collect_diag_log(),
      "collect_diag_log", '{"maxFiles":null,"sinceHours":null,"sinceMs":null,"untilMs":null}'],
    ["api_save_transcript_config fixes authToken", () => bridge.api_save_transcript_config("local", "m", "", undefined),
      "api_save_transcript_config", '{"provider":"local","model":"m","apiKey":"","authToken":null,"remoteAsrModel":null}'],
    ["api_save_setting keeps a null value", () => bridge.api_save_setting("welcome.disabled", null),
      "api_save_setting", '{"key":"welcome.disabled","value":null}'],
    ["a command without arguments sends an empty object", () => bridge.pause_recording(),
      "pause_recording", "{}"],
    ["a required value left out is dropped", () => (bridge.set_language_preference as (l?: string) => Promise<unknown>)(),
      "set_language_preference", "{}"],
  ])("%s", async (_name, call, cmd, json) => {
    expect(await sent(call)).toEqual({ cmd, json });
  });
});

describe("reshaped results", () => {
  it("list_remote_models takes a bare list or the data field", async () => {
    shell.answers.set("list_remote_models", () => [{ id: "a" }, { id: "b" }]);
    expect(await bridge.list_remote_models()).toHaveLength(2);
    expect(await bridge.list_remote_models_with_time()).toEqual({ models: [{ id: "a" }, { id: "b" }], updatedAt: "" });

    shell.answers.set("list_remote_models", () => ({ updated_at: "2026-01-01" }));
    expect(await bridge.list_remote_models_with_time()).toEqual({ models: [], updatedAt: "2026-01-01" });

    shell.answers.set("list_remote_models", () => ({ data: [{ id: "c" }], updated_at: null }));
    expect(await bridge.list_remote_models_with_time()).toEqual({ models: [{ id: "c" }], updatedAt: "" });
  });

  it("get_remote_config reads the native address record under the pages' names", async () => {
    shell.answers.set("get_remote_asr_config", () => ({
      endpoint: "https://a", customEndpoint: "", isDefault: true, model: "m", configured: true,
    }));
    expect(await bridge.get_remote_config()).toEqual({
      serverUrl: "https://a", customServerUrl: "", isDefault: true, model: "m", configured: true,
    });
    expect(shell.last()).toEqual({ cmd: "get_remote_asr_config", args: {} });
  });

  it("fetch_notice_documents resolves with items or an empty list", async () => {
    shell.answers.set("fetch_notice_documents", () => ({ items: [1, 2] }));
    expect(await bridge.fetch_notice_documents("en")).toEqual([1, 2]);
    expect(shell.last().args).toEqual({ lang: "en" });
    shell.answers.set("fetch_notice_documents", () => ({}));
    expect(await bridge.fetch_notice_documents()).toEqual([]);
    expect(shell.last().args).toEqual({ lang: null });
  });

  it("a failing command rejects with the native error unchanged", async () => {
    shell.answers.set("delete_model", () => {
      throw "删除失败";
    });
    await expect(bridge.delete_model("x")).rejects.toBe("删除失败");
  });

  it("a failing warm-up never reaches the page", async () => {
    const unhandled: unknown[] = [];
    const onUnhandled = (reason: unknown) => unhandled.push(reason);
    process.on("unhandledRejection", onUnhandled);
    shell.answers.set("warm_remote_streaming", () => Promise.reject("offline"));
    expect(bridge.warm_remote_streaming()).toBeUndefined();
    await new Promise((resolve) => setTimeout(resolve, 10));
    process.off("unhandledRejection", onUnhandled);
    expect(unhandled).toEqual([]);
    expect(shell.last().cmd).toBe("warm_remote_streaming");
  });
});

describe("subscriptions", () => {
  it("listen targets every window and hands the payload over", async () => {
    shell.answers.set("plugin:event|listen", () => 7);
    const got: unknown[] = [];
    await bridge.on_transcript_update((payload) => got.push(payload));
    const listen = shell.last();
    expect(listen.cmd).toBe("plugin:event|listen");
    expect(listen.args).toMatchObject({ event: "transcript-update", target: { kind: "Any" } });
    shell.emit(listen.args.handler as number, { event: "transcript-update", id: 7, payload: { text: "hi" } });
    expect(got).toEqual([{ text: "hi" }]);
  });

  it("the three lifecycle events hand over the whole record", async () => {
    shell.answers.set("plugin:event|listen", () => 3);
    const got: unknown[] = [];
    await bridge.on_recording_paused((record) => got.push(record));
    const record = { event: "recording-paused", id: 3, payload: null };
    shell.emit(shell.last().args.handler as number, record);
    expect(got).toEqual([record]);
  });

  it("unsubscribing twice sends one unlisten, and a failing unlisten stays silent", async () => {
    shell.answers.set("plugin:event|listen", () => 11);
    shell.answers.set("plugin:event|unlisten", () => Promise.reject("gone"));
    const unlisten = await bridge.on_audio_levels(() => {});
    unlisten();
    unlisten();
    await new Promise((resolve) => setTimeout(resolve, 10));
    const unlistens = shell.calls.filter((c) => c.cmd === "plugin:event|unlisten");
    expect(unlistens).toEqual([{ cmd: "plugin:event|unlisten", args: { event: "audio-levels", eventId: 11 } }]);
    expect(shell.callbacks.size).toBe(0);
  });

  it("a refused subscription rejects with the shell's error", async () => {
    shell.answers.set("plugin:event|listen", () => {
      throw "refused";
    });
    await expect(bridge.on_summary_stream(() => {})).rejects.toBe("refused");
    expect(shell.callbacks.size).toBe(0);
  });
});
