// Records sent to the native side. Their full forms belong to the native subsystems; the
// bridge passes them through unchanged.

export type JsonObject = Record<string, unknown>;

/** A transcript line handed to `api_save_transcript`. */
export type RecordingSegmentInput = JsonObject;
/** The recording preferences of `set_recording_preferences`. */
export type RecordingPreferences = JsonObject;

export interface SummaryApiConfig {
  protocol: "openai" | "anthropic" | "gateway";
  endpoint: string;
  apiKey: string;
  model: string;
}

/** The chosen remote model per task; fields left out are sent as null. */
export interface RemoteModelChoice {
  asr?: string | null;
  asr_mode?: string | null;
  asr_offline?: string | null;
  translate?: string | null;
  summary?: string | null;
  tts?: string | null;
}

export interface ChatSummaryOptions {
  maxTokens?: number | null;
  temperature?: number | null;
}

export interface LocalSummaryOptions {
  maxTokens?: number | null;
  modelId?: string | null;
}

export interface DiagLogOptions {
  maxFiles?: number | null;
  sinceHours?: number | null;
  sinceMs?: number | null;
  untilMs?: number | null;
}

export interface RemoteModelList<M = unknown> {
  models: M[];
  updatedAt: string;
}
