// One subscription function per native event. Each resolves, once the shell confirms, with a
// function that removes the subscription. Payload forms belong to the emitting subsystems.

import { listenPayload, listenRecord, type EventRecord, type ListenOptions, type Unlisten } from "./core";

export function on_recording_started(callback: (record: EventRecord<unknown>) => void): Promise<Unlisten> {
  return listenRecord("recording-started", callback);
}

export function on_recording_paused(callback: (record: EventRecord<unknown>) => void): Promise<Unlisten> {
  return listenRecord("recording-paused", callback);
}

export function on_recording_resumed(callback: (record: EventRecord<unknown>) => void): Promise<Unlisten> {
  return listenRecord("recording-resumed", callback);
}

export function on_recording_stopped<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("recording-stopped", callback);
}

export function on_recording_error<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("recording-error", callback);
}

export function on_recording_storage_warning<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("recording-storage-warning", callback);
}

export function on_recording_shutdown_progress<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("recording-shutdown-progress", callback);
}

export function on_orphan_recordings_recovered<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("orphan-recordings-recovered", callback);
}

export function on_database_moved_aside<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("database-moved-aside", callback);
}

export function on_mic_mute_changed<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("mic-mute-changed", callback);
}

export function on_default_device_changed<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("default-device-changed", callback);
}

export function on_waiting_for_audio_device<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("waiting-for-audio-device", callback);
}

/** A recording found no microphone and captures the computer's audio alone; once per start. */
export function on_recording_system_audio_only<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("recording-system-audio-only", callback);
}

export function on_audio_levels<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("audio-levels", callback);
}

export function on_vad_speech_activity<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("vad-speech-activity", callback);
}

export function on_transcript_update<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("transcript-update", callback);
}

export function on_translate_update<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("translate-update", callback);
}

export function on_transcription_status<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("transcription-status", callback);
}

export function on_transcription_error<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("transcription-error", callback);
}

export function on_transcription_warning<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("transcription-warning", callback);
}

export function on_translation_warning<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("translation-warning", callback);
}

export function on_model_loading<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("model-loading", callback);
}

export function on_model_download_progress<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("model-download-progress", callback);
}

export function on_import_progress<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("import-progress", callback);
}

export function on_import_complete<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("import-complete", callback);
}

export function on_import_error<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("import-error", callback);
}

export function on_retranscription_progress<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("retranscription-progress", callback);
}

export function on_retranscription_partial<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("retranscription-partial", callback);
}

export function on_retranscription_complete<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("retranscription-complete", callback);
}

export function on_retranscription_error<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("retranscription-error", callback);
}

export function on_retranscription_cancelled<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("retranscription-cancelled", callback);
}

export function on_audio_test_transcript<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("audio-test-transcript", callback);
}

export function on_audio_test_playback_started<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("audio-test-playback-started", callback);
}

export function on_translate_text_stream<P = unknown>(callback: (payload: P) => void, options?: ListenOptions): Promise<Unlisten> {
  return listenPayload<P>("translate-text-stream", callback, options);
}

export function on_summary_stream<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("summary-stream", callback);
}

export function on_floating_ball_state<P = unknown>(callback: (payload: P) => void): Promise<Unlisten> {
  return listenPayload<P>("floating-ball-state", callback);
}
