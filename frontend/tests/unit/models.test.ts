import { beforeEach, describe, expect, it } from "vitest";
import { en } from "@/lib/i18n/texts/en";
import { creditEstimate } from "@/lib/recording/credit";
import {
  loadRemoteChoices,
  persistRemoteChoice,
  reconcileRemoteChoice,
  refreshRemoteModels,
  remoteChoiceStore,
  remoteModelLabel,
  remoteModelPriceLabel,
  remoteModelsStore,
  usableModels,
  valueInEffect,
  type RemoteModel,
} from "@/lib/remote-models";
import { localModelsFor, normaliseAsrChoice, orderLanguageCodes, speechModelRules } from "@/lib/speech-models";
import { defaultTranslationTarget, installedLocalTranslationEngines, isCustomApiConfigured, translationLanguagesFor } from "@/lib/translation";
import { FakeShell, installFakeShell } from "./fake_shell";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  remoteModelsStore.setState({ models: [], updatedAt: "" });
  remoteChoiceStore.setState({ values: { asr: "", asr_offline: "", translate: "", summary: "", tts: "" }, loaded: false, loading: false });
});

const models: RemoteModel[] = [
  { id: "b", kind: "asr", mode: "batch" },
  { id: "a", kind: "asr", mode: "streaming", price: 0.0001, price_unit: "second" },
  { id: "z", kind: "translate", display_name: "Zed", recommended: true },
  { id: "t", kind: "translate", display_name: "Tee", usage: "summary" },
  { id: "r", kind: "translate", display_name: "Ar", reasoning: true },
];

describe("remote model choice", () => {
  it("offers streaming models for live recognition and batch ones offline", () => {
    expect(usableModels(models, "asr").map((m) => m.id)).toEqual(["a"]);
    expect(usableModels(models, "asr_offline").map((m) => m.id)).toEqual(["b"]);
    expect(usableModels(models, "translate").map((m) => m.id)).toEqual(["z", "r", "t"]);
    expect(usableModels(models, "translate", { usage: "translate", excludeReasoning: true }).map((m) => m.id)).toEqual(["z"]);
    expect(usableModels(models, "summary", { usage: "summary" }).map((m) => m.id)).toEqual(["z", "r", "t"]);
    expect(valueInEffect("gone", usableModels(models, "asr"))).toBe("a");
  });

  it.each([
    [{ price: 0.002, price_unit: "second" }, "0.12 credits/min"],
    [{ price: 0.0001, price_unit: "second" }, "0.0060 credits/min"],
    [{ price: 0.00002, price_unit: "char" }, "0.02 credits/1K chars"],
    [{ price: 0.001 }, "1.00 credits/1K tokens"],
    [{ price: 0 }, "Free"],
  ])("prices %j as %s", (m, text) => {
    expect(remoteModelPriceLabel({ id: "m", ...m }, en)).toBe(text);
  });

  it("shows the id for a blank display name", () => {
    expect(remoteModelLabel({ id: "m1", display_name: "  " })).toBe("m1");
  });

  it("refreshes only on a new time unless forced, and empties when the service is off", async () => {
    shell.answers.set("get_remote_enabled", () => true);
    shell.answers.set("list_remote_models", () => [{ id: "a" }]);
    await refreshRemoteModels(false);
    expect(remoteModelsStore.getState().models).toEqual([]);
    await refreshRemoteModels(true);
    expect(remoteModelsStore.getState().models).toEqual([{ id: "a" }]);
    shell.answers.set("get_remote_enabled", () => false);
    await refreshRemoteModels(false);
    expect(remoteModelsStore.getState()).toEqual({ models: [], updatedAt: "" });
  });

  it("reads the list once for calls that overlap, and a forced call during a plain one still sets it", async () => {
    shell.answers.set("get_remote_enabled", () => true);
    shell.answers.set("list_remote_models", () => [{ id: "a" }]);
    await Promise.all([refreshRemoteModels(false), refreshRemoteModels(false), refreshRemoteModels(false)]);
    expect(shell.calls.filter((c) => c.cmd === "list_remote_models")).toHaveLength(1);
    await Promise.all([refreshRemoteModels(false), refreshRemoteModels(true)]);
    expect(remoteModelsStore.getState().models).toEqual([{ id: "a" }]);
    expect(shell.calls.filter((c) => c.cmd === "list_remote_models")).toHaveLength(2);
  });

  it("stores a choice with one field set and reloads after a failed save", async () => {
    await persistRemoteChoice("translate", "z");
    expect(shell.calls.find((c) => c.cmd === "set_remote_model_choice")!.args).toEqual({
      asr: null, asrMode: null, asrOffline: null, translate: "z", summary: null, tts: null,
    });
    shell.answers.set("set_remote_model_choice", () => Promise.reject("denied"));
    shell.answers.set("get_remote_model_choice", () => ({ translate: "old" }));
    await expect(persistRemoteChoice("translate", "new")).rejects.toBe("denied");
    expect(remoteChoiceStore.getState().values.translate).toBe("old");
  });

  it("loads empty choices when the read fails", async () => {
    shell.answers.set("get_remote_model_choice", () => Promise.reject("x"));
    await loadRemoteChoices();
    expect(remoteChoiceStore.getState()).toMatchObject({ loaded: true, values: { asr: "", translate: "" } });
  });
});

describe("keeping a stored choice usable", () => {
  const storage = new Map<string, string>();
  beforeEach(() => {
    storage.clear();
    (globalThis as { localStorage?: unknown }).localStorage = {
      getItem: (k: string) => storage.get(k) ?? null,
      setItem: (k: string, v: string) => void storage.set(k, v),
      removeItem: (k: string) => void storage.delete(k),
    };
  });
  const choose = (values: Partial<Record<string, string>>) =>
    remoteChoiceStore.setState({ values: { asr: "", asr_offline: "", translate: "", summary: "", tts: "", ...values }, loaded: true });
  const saved = () => shell.calls.filter((c) => c.cmd === "set_remote_model_choice").map((c) => c.args);
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("repairs an unlisted choice once until a listed one is stored again", async () => {
    const usable = usableModels(models, "translate", { usage: "translate", excludeReasoning: true });
    shell.answers.set("set_remote_model_choice", () => Promise.reject("offline"));
    shell.answers.set("get_remote_model_choice", () => ({ translate: "gone" }));
    const guard = { repaired: false, migrated: true };
    choose({ translate: "gone" });
    await reconcileRemoteChoice("translate", {}, usable, guard);
    await settle();
    expect(saved()).toEqual([{ asr: null, asrMode: null, asrOffline: null, translate: "z", summary: null, tts: null }]);
    expect(remoteChoiceStore.getState().values.translate).toBe("gone");
    await reconcileRemoteChoice("translate", {}, usable, guard);
    await settle();
    expect(saved()).toHaveLength(1);
    choose({ translate: "z" });
    await reconcileRemoteChoice("translate", {}, usable, guard);
    choose({ translate: "gone" });
    await reconcileRemoteChoice("translate", {}, usable, guard);
    await settle();
    expect(saved()).toHaveLength(2);
  });

  it("does nothing before the choices are loaded or with nothing usable", async () => {
    remoteChoiceStore.setState({ loaded: false });
    await reconcileRemoteChoice("asr", {}, usableModels(models, "asr"), { repaired: false, migrated: false });
    choose({});
    await reconcileRemoteChoice("tts", {}, [], { repaired: false, migrated: false });
    expect(saved()).toEqual([]);
  });

  const KEY = "zel.remoteDefaultMigration.2026-10-18.";
  it.each([
    { name: "recommended qwen-flash: no migration", task: "translate", stored: "y", rec: "qwen-flash", chosen: "y", mark: null },
    { name: "stored qwen-flash gives way", task: "summary", stored: "qwen-flash", rec: "x", chosen: "x", mark: "1" },
    { name: "no choice: the recommended one stays", task: "translate", stored: "", rec: "x", chosen: "x", mark: "1" },
    { name: "another stored choice is only marked", task: "summary", stored: "y", rec: "x", chosen: "y", mark: "1" },
  ] as const)("migrates the default once: $name", async ({ task, stored, rec, chosen, mark }) => {
    const list: RemoteModel[] = [
      { id: "y", kind: "translate" },
      { id: "qwen-flash", kind: "translate" },
      { id: rec, kind: "translate", recommended: true },
    ];
    const usable = usableModels(list, task, { usage: task });
    choose({ [task]: stored });
    await reconcileRemoteChoice(task, { usage: task }, usable, { repaired: false, migrated: false });
    await settle();
    expect(remoteChoiceStore.getState().values[task]).toBe(chosen);
    expect(storage.get(KEY + task) ?? null).toBe(mark);
  });

  it("leaves the key unset after a failed migration, so it runs again", async () => {
    shell.answers.set("set_remote_model_choice", () => Promise.reject("offline"));
    const usable = usableModels([{ id: "x", kind: "translate", recommended: true }], "summary", { usage: "summary" });
    choose({ summary: "qwen-flash" });
    await reconcileRemoteChoice("summary", { usage: "summary" }, usable, { repaired: true, migrated: false });
    expect(storage.has(KEY + "summary")).toBe(false);
  });
});

describe("speech model options", () => {
  const local = [
    { name: "sense-voice", status: "Available" },
    { name: "r-aro-480ms", status: "Available" },
    { name: "hidden-one", status: "Available", hidden: true },
  ];
  const rules = (scene: "realtime" | "offline", localModels = local, remote: RemoteModel[] = []) =>
    speechModelRules({ scene, localModels: localModelsFor(localModels, scene), remoteModels: remote, remoteValue: remote[0]?.id ?? "", remoteEnabled: true }, en);

  it("normalises choices", () => {
    expect(normaliseAsrChoice("qwen3-asr-remote-streaming")).toBe("remote");
    expect(normaliseAsrChoice("r-aro-480ms")).toBe("r-aro-480ms");
    expect(normaliseAsrChoice(undefined)).toBe("");
  });

  it("defaults by scene", () => {
    expect(localModelsFor(local, "realtime").map((m) => m.name)).toEqual(["r-aro-480ms", "sense-voice"]);
    expect(rules("realtime").defaultChoice()).toBe("r-aro-480ms");
    expect(rules("realtime", [{ name: "r-aro-480ms", status: "Missing" }, local[0]]).defaultChoice()).toBe("sense-voice");
    expect(rules("offline").defaultChoice()).toBe("sense-voice");
    expect(rules("offline", [{ name: "sense-voice", status: "Missing" }], [{ id: "b", mode: "batch" }]).defaultChoice()).toBe("remote");
    expect(rules("offline", [], []).defaultChoice()).toBe("");
  });

  it("labels choices", () => {
    expect(rules("realtime").label("remote")).toBe("Remote Model");
    expect(rules("realtime").label("")).toBe("Not selected");
    expect(rules("realtime").label("sense-voice")).toBe("SenseVoice Multilingual (Local)");
    expect(orderLanguageCodes(["xx", "en", "zh", "aa", "en"])).toEqual(["zh", "en", "aa", "xx"]);
  });
});

describe("translation rules", () => {
  it("lists targets per engine and the default target", () => {
    expect(translationLanguagesFor("opus")).toEqual(["zh", "en"]);
    expect(translationLanguagesFor("unknown")).toEqual(["zh", "en"]);
    expect(translationLanguagesFor("hymt2")).toHaveLength(13);
    expect(["en", "zh", "zh-Hant", "ko", "ja"].map(defaultTranslationTarget)).toEqual(["zh", "en", "en", "en", "en"]);
  });

  it("finds installed local engines", () => {
    expect(installedLocalTranslationEngines([{ id: "opus-mt-zh-en", installed: true }, { id: "opus-mt-en-zh", installed: false }])).toEqual([]);
    expect(installedLocalTranslationEngines([{ id: "hy-mt2-7b", installed: true }])).toEqual(["hymt2"]);
  });

  it.each([
    [{ protocol: "openai", endpoint: "http://x" }, true],
    [{ protocol: "gateway", endpoint: "http://x" }, false],
    [{ protocol: "anthropic", endpoint: "  " }, false],
    [null, false],
  ])("custom API %j configured: %s", async (config, configured) => {
    shell.answers.set("summary_get_config", () => config);
    expect(await isCustomApiConfigured()).toBe(configured);
  });
});

describe("credit estimate", () => {
  const model = { price: 0.01, price_unit: "second" };
  it.each([
    [10, "Balance 10 credits · about 16 min of live recognition left"],
    [100, "Balance 100 credits · about 2 h 46 min of live recognition left"],
    [1, "Not enough credits to start live recognition (1.2 credits needed). Recording still works — use offline recognition later."],
  ])("balance %d", (balance, text) => {
    expect(creditEstimate(balance, model, en)?.text).toBe(text);
  });

  it("shows nothing for other units or a free model", () => {
    expect(creditEstimate(10, { price: 0.01, price_unit: "char" }, en)).toBeNull();
    expect(creditEstimate(10, { price: 0 }, en)).toBeNull();
  });
});
