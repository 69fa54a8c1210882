import { invoke, opt } from "./core";
import type { RemoteModelChoice, RemoteModelList } from "./types";

export function set_remote_endpoint<T = unknown>(endpoint: string): Promise<T> {
  return invoke("set_remote_endpoint", { endpoint });
}

/** The remote service address in effect, as the pages read it. */
export interface RemoteConfig {
  serverUrl: string;
  customServerUrl: string;
  isDefault: boolean;
  model?: unknown;
  configured?: boolean;
}

interface RemoteAsrConfig {
  endpoint?: string;
  customEndpoint?: string;
  isDefault?: boolean;
  model?: unknown;
  configured?: boolean;
}

/**
 * The native side answers this query as `get_remote_asr_config` with `endpoint` and
 * `customEndpoint`; the pages read `serverUrl` and `customServerUrl`.
 */
export async function get_remote_config(): Promise<RemoteConfig> {
  const raw = ((await invoke("get_remote_asr_config")) ?? {}) as RemoteAsrConfig;
  return {
    serverUrl: raw.endpoint ?? "",
    customServerUrl: raw.customEndpoint ?? "",
    isDefault: raw.isDefault ?? true,
    model: raw.model,
    configured: raw.configured,
  };
}

export function check_remote_asr_health_cmd<T = unknown>(endpoint: string): Promise<T> {
  return invoke("check_remote_asr_health_cmd", { endpoint });
}

/** Fire and forget: no failure of the warm-up ever reaches the page. */
export function warm_remote_streaming(): void {
  try {
    invoke("warm_remote_streaming").catch(() => {});
  } catch {
    // Nothing to report: the warm-up is only a hint.
  }
}

export function set_remote_enabled<T = unknown>(enabled: boolean): Promise<T> {
  return invoke("set_remote_enabled", { enabled });
}

export function get_remote_enabled<T = unknown>(): Promise<T> {
  return invoke("get_remote_enabled");
}

function normaliseModelList<M>(raw: unknown): RemoteModelList<M> {
  if (Array.isArray(raw)) return { models: raw as M[], updatedAt: "" };
  const record = (raw ?? {}) as { data?: unknown; updated_at?: unknown };
  return {
    models: (record.data ?? []) as M[],
    updatedAt: (record.updated_at ?? "") as string,
  };
}

/** The remote service's models as a plain list. */
export async function list_remote_models<M = unknown>(): Promise<M[]> {
  return normaliseModelList<M>(await invoke("list_remote_models")).models;
}

/** The remote service's models with the time the list was last updated. */
export async function list_remote_models_with_time<M = unknown>(): Promise<RemoteModelList<M>> {
  return normaliseModelList<M>(await invoke("list_remote_models"));
}

export function get_remote_model_choice<T = unknown>(): Promise<T> {
  return invoke("get_remote_model_choice");
}

export function set_remote_model_choice<T = unknown>(choice: RemoteModelChoice): Promise<T> {
  return invoke("set_remote_model_choice", {
    asr: opt(choice?.asr),
    asrMode: opt(choice?.asr_mode),
    asrOffline: opt(choice?.asr_offline),
    translate: opt(choice?.translate),
    summary: opt(choice?.summary),
    tts: opt(choice?.tts),
  });
}

export function switch_asr_model<T = unknown>(remoteAsrModel?: string | null): Promise<T> {
  return invoke("switch_asr_model", { remoteAsrModel: opt(remoteAsrModel) });
}
