import { invoke, opt } from "./core";
import type { RecordingPreferences } from "./types";

export function api_get_settings<T = unknown>(): Promise<T> {
  return invoke("api_get_settings");
}

export function api_save_setting<T = unknown>(key: string, value: string | null): Promise<T> {
  return invoke("api_save_setting", { key, value });
}

export function api_get_transcript_config<T = unknown>(): Promise<T> {
  return invoke("api_get_transcript_config", { authToken: null });
}

export function api_save_transcript_config<T = unknown>(
  provider: string,
  model: string,
  apiKey: string | null,
  remoteAsrModel?: string | null,
): Promise<T> {
  return invoke("api_save_transcript_config", {
    provider,
    model,
    apiKey,
    authToken: null,
    remoteAsrModel: opt(remoteAsrModel),
  });
}

export function get_recording_preferences<T = unknown>(): Promise<T> {
  return invoke("get_recording_preferences");
}

export function set_recording_preferences<T = unknown>(preferences: RecordingPreferences): Promise<T> {
  return invoke("set_recording_preferences", { preferences });
}

export function open_recordings_folder<T = unknown>(): Promise<T> {
  return invoke("open_recordings_folder");
}

export function select_recording_folder<T = unknown>(): Promise<T> {
  return invoke("select_recording_folder");
}

export function get_flow_pause_secs<T = unknown>(): Promise<T> {
  return invoke("get_flow_pause_secs");
}

export function set_flow_pause_secs<T = unknown>(secs: number): Promise<T> {
  return invoke("set_flow_pause_secs", { secs });
}
