import { invoke } from "./core";

export function get_audio_devices<T = unknown>(): Promise<T> {
  return invoke("get_audio_devices");
}

export function get_default_audio_devices<T = unknown>(): Promise<T> {
  return invoke("get_default_audio_devices");
}

export function open_system_sound_settings<T = unknown>(): Promise<T> {
  return invoke("open_system_sound_settings");
}

export function start_audio_level_monitoring<T = unknown>(deviceNames: string[]): Promise<T> {
  return invoke("start_audio_level_monitoring", { deviceNames });
}

export function stop_audio_level_monitoring<T = unknown>(): Promise<T> {
  return invoke("stop_audio_level_monitoring");
}
