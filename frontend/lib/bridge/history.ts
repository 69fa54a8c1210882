import { invoke, opt } from "./core";
import type { RecordingSegmentInput } from "./types";

export function api_get_recordings<T = unknown>(): Promise<T> {
  return invoke("api_get_recordings", { authToken: null });
}

export function api_get_recording<T = unknown>(recordingId: string): Promise<T> {
  return invoke("api_get_recording", { recordingId, authToken: null });
}

export function api_get_recording_metadata<T = unknown>(recordingId: string): Promise<T> {
  return invoke("api_get_recording_metadata", { recordingId });
}

export function api_get_recording_segments<T = unknown>(
  recordingId: string,
  limit: number,
  offset: number,
  source?: string | null,
): Promise<T> {
  return invoke("api_get_recording_segments", { recordingId, limit, offset, source: opt(source) });
}

export function api_delete_recording<T = unknown>(recordingId: string): Promise<T> {
  return invoke("api_delete_recording", { recordingId, authToken: null });
}

export function api_merge_recordings<T = unknown>(
  recordingIds: string[],
  title: string | null,
  deleteSources: boolean,
  markerTemplate?: string | null,
  lang?: string | null,
): Promise<T> {
  return invoke("api_merge_recordings", {
    recordingIds,
    title: opt(title),
    deleteSources,
    markerTemplate: opt(markerTemplate),
    lang: opt(lang),
  });
}

export function api_save_recording_title<T = unknown>(recordingId: string, title: string): Promise<T> {
  return invoke("api_save_recording_title", { recordingId, title, authToken: null });
}

export function api_save_transcript<T = unknown>(
  recordingTitle: string,
  segments: RecordingSegmentInput[],
  folderPath?: string | null,
): Promise<T> {
  return invoke("api_save_transcript", {
    recordingTitle,
    segments,
    folderPath: opt(folderPath),
    authToken: null,
  });
}

export function api_export_recording<T = unknown>(
  recordingId: string,
  format: string,
  source?: string | null,
  outputDir?: string | null,
  lang?: string | null,
): Promise<T> {
  return invoke("api_export_recording", {
    recordingId,
    format,
    source: opt(source),
    outputDir: opt(outputDir),
    lang: opt(lang),
  });
}

export function api_update_segment_text<T = unknown>(segmentId: string, text: string): Promise<T> {
  return invoke("api_update_segment_text", { segmentId, text });
}

export function api_get_speaker_names<T = unknown>(folderPath: string): Promise<T> {
  return invoke("api_get_speaker_names", { folderPath });
}

export function api_get_offline_recognition_info<T = unknown>(folderPath: string): Promise<T> {
  return invoke("api_get_offline_recognition_info", { folderPath });
}

export function api_set_speaker_name<T = unknown>(folderPath: string, speakerId: string, name: string): Promise<T> {
  return invoke("api_set_speaker_name", { folderPath, speakerId, name });
}

export function open_recording_folder<T = unknown>(recordingId: string): Promise<T> {
  return invoke("open_recording_folder", { recordingId });
}

/** `lang`: the interface language, in which the dialog names its filter. */
export function select_and_validate_audio_command<T = unknown>(lang?: string | null): Promise<T> {
  return invoke("select_and_validate_audio_command", { lang: opt(lang) });
}

export function start_import_audio_command<T = unknown>(
  sourcePath: string,
  title: string,
  language?: string | null,
  model?: string | null,
  provider?: string | null,
): Promise<T> {
  return invoke("start_import_audio_command", {
    sourcePath,
    title,
    language: opt(language),
    model: opt(model),
    provider: opt(provider),
  });
}

export function start_retranscription_command<T = unknown>(
  meetingId: string,
  meetingFolderPath: string,
  model?: string | null,
  provider?: string | null,
  language?: string | null,
): Promise<T> {
  return invoke("start_retranscription_command", {
    meetingId,
    meetingFolderPath,
    language: typeof language === "string" && language !== "" ? language : "auto",
    model: opt(model),
    provider: opt(provider),
    estimatedRtf: null,
  });
}

export function cancel_retranscription_command<T = unknown>(): Promise<T> {
  return invoke("cancel_retranscription_command");
}
