import { invoke, opt } from "./core";

export function start_recording<T = unknown>(
  meetingName: string,
  micDeviceName?: string | null,
  systemDeviceName?: string | null,
): Promise<T> {
  return invoke("start_recording", {
    micDeviceName: opt(micDeviceName),
    systemDeviceName: opt(systemDeviceName),
    meetingName,
  });
}

export function stop_recording<T = unknown>(save_path: string): Promise<T> {
  return invoke("stop_recording", { args: { save_path } });
}

export function pause_recording<T = unknown>(): Promise<T> {
  return invoke("pause_recording");
}

export function resume_recording<T = unknown>(): Promise<T> {
  return invoke("resume_recording");
}

export function get_recording_state<T = unknown>(): Promise<T> {
  return invoke("get_recording_state");
}

export function set_mic_mute<T = unknown>(enabled: boolean): Promise<T> {
  return invoke("set_mic_mute", { enabled });
}

export function set_language_preference<T = unknown>(language: string): Promise<T> {
  return invoke("set_language_preference", { language });
}

export function start_audio_test<T = unknown>(
  modelName: string,
  micDeviceName?: string | null,
  systemDeviceName?: string | null,
  remoteAsrModel?: string | null,
  language?: string | null,
): Promise<T> {
  return invoke("start_audio_test", {
    modelName,
    micDeviceName: opt(micDeviceName),
    systemDeviceName: opt(systemDeviceName),
    remoteAsrModel: opt(remoteAsrModel),
    language: opt(language),
  });
}

export function stop_audio_test<T = unknown>(): Promise<T> {
  return invoke("stop_audio_test");
}

export function replay_audio_test<T = unknown>(): Promise<T> {
  return invoke("replay_audio_test");
}
