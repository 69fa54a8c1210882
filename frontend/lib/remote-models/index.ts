// The remote service's model list, the chosen model per task and the labels of a model.
"use client";

import { useEffect, useMemo, useRef } from "react";
import { get_remote_enabled, get_remote_model_choice, list_remote_models_with_time, set_remote_model_choice, warm_remote_streaming } from "@/lib/bridge";
import { fill, type Texts } from "@/lib/i18n";
import { createStore, safeStorage, useStore } from "@/lib/store";

export interface RemoteModel {
  id: string;
  display_name?: string;
  kind?: string;
  mode?: string;
  usage?: string;
  reasoning?: boolean;
  recommended?: boolean;
  price?: number;
  price_unit?: string;
  languages?: string;
  language_codes?: string[];
  tags?: string[];
  voices?: { id: string }[];
}

export type RemoteTask = "asr" | "asr_offline" | "translate" | "summary" | "tts";

export const remoteModelsStore = createStore({ models: [] as RemoteModel[], updatedAt: "" });
let pollTimer: ReturnType<typeof setInterval> | null = null;

// One read at a time: every control that offers remote models asks on mount, and a page
// mounts several at once; each read is a request to the service.
type Read = { forced: boolean; stored: boolean; done: Promise<void> };
let reading: Read | null = null;

export function refreshRemoteModels(force = false): Promise<void> {
  if (reading && !reading.stored) {
    reading.forced ||= force;
    return reading.done;
  }
  // The running read has stored its answer already: a forced call must set the list even when
  // its time is unchanged, so it reads again after it.
  if (reading) return force ? reading.done.then(() => refreshRemoteModels(true)) : reading.done;
  const read: Read = { forced: force, stored: false, done: Promise.resolve() };
  read.done = readRemoteModels(read).finally(() => {
    if (reading === read) reading = null;
  });
  reading = read;
  return read.done;
}

async function readRemoteModels(read: Read): Promise<void> {
  let enabled = false;
  try {
    enabled = (await get_remote_enabled<boolean>()) === true;
  } catch {
    enabled = false;
  }
  const held = remoteModelsStore.getState();
  if (!enabled) {
    if (held.models.length > 0 || held.updatedAt !== "") remoteModelsStore.setState({ models: [], updatedAt: "" });
    return;
  }
  try {
    const { models, updatedAt } = await list_remote_models_with_time<RemoteModel>();
    read.stored = true;
    if (read.forced || updatedAt !== remoteModelsStore.getState().updatedAt) remoteModelsStore.setState({ models, updatedAt });
  } catch {
    // The previous list stays.
  }
}

export function startPolling(): void {
  if (pollTimer === null) pollTimer = setInterval(() => void refreshRemoteModels(false), 60_000);
}

export function stopPolling(): void {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
}

export function remoteModelLabel(m: RemoteModel): string {
  const name = (m.display_name ?? "").trim();
  return name === "" ? m.id : name;
}

export function remoteModelsOfKind(models: readonly RemoteModel[], kind: string): RemoteModel[] {
  return models
    .filter((m) => m.kind === kind)
    .sort((a, b) => Number(b.recommended === true) - Number(a.recommended === true) || remoteModelLabel(a).localeCompare(remoteModelLabel(b)));
}

export function findRemoteModel(models: readonly RemoteModel[], id: string): RemoteModel | undefined {
  return models.find((m) => m.id === id);
}

export function remoteModelPriceLabel(m: RemoteModel, t: Texts): string {
  const price = m.price ?? 0;
  if (!(price > 0)) return t.priceFree;
  if (m.price_unit === "second") {
    const perMinute = 60 * price;
    return fill(t.pricePerMinute, { price: perMinute.toFixed(perMinute < 0.01 ? 4 : 2) });
  }
  if (m.price_unit === "char") return fill(t.pricePerKChars, { price: (1000 * price).toFixed(2) });
  return fill(t.pricePerKTokens, { price: (1000 * price).toFixed(2) });
}

export function remoteModelOptionLabel(m: RemoteModel, t: Texts): string {
  let label = remoteModelLabel(m);
  if (m.mode === "streaming") label += `（${t.accModeStreaming}）`;
  label += ` · ${remoteModelPriceLabel(m, t)}`;
  if (m.recommended) label += t.recRecommended;
  return label;
}

// ---- the chosen model per task ----

type Choices = Record<RemoteTask, string>;
const EMPTY: Choices = { asr: "", asr_offline: "", translate: "", summary: "", tts: "" };
export const remoteChoiceStore = createStore({ values: { ...EMPTY }, loaded: false, loading: false });

export async function loadRemoteChoices(): Promise<void> {
  const s = remoteChoiceStore.getState();
  if (s.loaded || s.loading) return;
  remoteChoiceStore.setState({ loading: true });
  let reply: Partial<Choices> = {};
  try {
    reply = ((await get_remote_model_choice<Partial<Choices>>()) ?? {}) as Partial<Choices>;
  } catch {
    reply = {};
  }
  const values = { ...EMPTY };
  for (const task of Object.keys(EMPTY) as RemoteTask[]) values[task] = typeof reply[task] === "string" ? (reply[task] as string) : "";
  remoteChoiceStore.setState({ values, loaded: true, loading: false });
}

export function reloadRemoteChoices(): Promise<void> {
  remoteChoiceStore.setState({ loaded: false, loading: false });
  return loadRemoteChoices();
}

export async function persistRemoteChoice(task: RemoteTask, id: string, mode?: string | null): Promise<void> {
  remoteChoiceStore.setState((s) => ({ values: { ...s.values, [task]: id } }));
  const choice =
    task === "asr" ? { asr: id, asr_mode: mode ?? null }
    : task === "asr_offline" ? { asr_offline: id }
    : task === "translate" ? { translate: id }
    : task === "summary" ? { summary: id }
    : { tts: id };
  try {
    await set_remote_model_choice(choice);
  } catch (error) {
    await reloadRemoteChoices();
    throw error;
  }
  if (task === "asr") warm_remote_streaming();
}

const KIND_OF: Record<RemoteTask, string> = { asr: "asr", asr_offline: "asr", translate: "translate", summary: "translate", tts: "tts" };

export interface ChoiceOptions {
  usage?: "translate" | "summary";
  excludeReasoning?: boolean;
}

export function usableModels(models: readonly RemoteModel[], task: RemoteTask, options: ChoiceOptions = {}): RemoteModel[] {
  let list = remoteModelsOfKind(models, KIND_OF[task]);
  if (task === "asr") return list.filter((m) => m.mode === "streaming");
  if (task === "asr_offline") return list.filter((m) => m.mode !== "streaming");
  if (options.usage) list = list.filter((m) => (m.usage ?? "both") === "both" || m.usage === options.usage);
  if (options.excludeReasoning) list = list.filter((m) => m.reasoning !== true);
  return list;
}

export function valueInEffect(stored: string, usable: readonly RemoteModel[]): string {
  if (usable.some((m) => m.id === stored)) return stored;
  return usable[0]?.id ?? "";
}

const MIGRATION_KEY = "zel.remoteDefaultMigration.2026-10-18.";

async function migrateDefault(task: RemoteTask, usable: readonly RemoteModel[]): Promise<void> {
  const key = MIGRATION_KEY + task;
  if (safeStorage.get(key) === "1") return;
  const recommended = usable.find((m) => m.recommended === true);
  if (!recommended || recommended.id === "qwen-flash") return;
  const stored = remoteChoiceStore.getState().values[task];
  if (stored !== "" && stored !== "qwen-flash") {
    safeStorage.set(key, "1");
    return;
  }
  try {
    await persistRemoteChoice(task, recommended.id, recommended.mode);
    safeStorage.set(key, "1");
  } catch {
    // Left unmarked: the migration runs again later.
  }
}

/** What a page's choice helper remembers between renders. */
export interface ChoiceGuard {
  repaired: boolean;
  migrated: boolean;
}

/**
 * Keeps the stored choice of a task usable once the choices are loaded: repairs a choice the
 * list no longer offers (once, until it is found again) and runs the one-time default
 * migration. Resolves when the migration, if one started, has finished.
 */
export function reconcileRemoteChoice(task: RemoteTask, options: ChoiceOptions, usable: readonly RemoteModel[], guard: ChoiceGuard): Promise<void> {
  const { values, loaded } = remoteChoiceStore.getState();
  if (!loaded || usable.length === 0) return Promise.resolve();
  if (usable.some((m) => m.id === values[task])) {
    guard.repaired = false;
  } else if (!guard.repaired) {
    guard.repaired = true;
    persistRemoteChoice(task, usable[0].id, usable[0].mode).catch(() => {});
  }
  if ((task === "translate" || task === "summary") && options.usage === task && !guard.migrated) {
    guard.migrated = true;
    return migrateDefault(task, usable);
  }
  return Promise.resolve();
}

export function useRemoteModelChoice(task: RemoteTask, options: ChoiceOptions = {}) {
  const models = useStore(remoteModelsStore, (s) => s.models);
  const stored = useStore(remoteChoiceStore, (s) => s.values[task]);
  const loaded = useStore(remoteChoiceStore, (s) => s.loaded);
  const usable = useMemo(() => usableModels(models, task, options), [models, task, options.usage, options.excludeReasoning]); // eslint-disable-line react-hooks/exhaustive-deps
  const guard = useRef<ChoiceGuard>({ repaired: false, migrated: false });

  useEffect(() => {
    void refreshRemoteModels(false);
    void loadRemoteChoices();
  }, []);

  useEffect(() => {
    void reconcileRemoteChoice(task, options, usable, guard.current);
  }, [loaded, usable, stored, task, options.usage]); // eslint-disable-line react-hooks/exhaustive-deps

  return {
    models: usable,
    value: valueInEffect(stored, usable),
    set: (id: string) => {
      persistRemoteChoice(task, id, usable.find((m) => m.id === id)?.mode ?? null).catch(() => {});
    },
    loading: !loaded,
  };
}
