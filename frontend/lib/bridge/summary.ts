import { invoke, opt } from "./core";
import type { ChatSummaryOptions, LocalSummaryOptions, SummaryApiConfig } from "./types";

export function summary_get_config<T = unknown>(): Promise<T> {
  return invoke("summary_get_config");
}

export function summary_save_config<T = unknown>(config: SummaryApiConfig): Promise<T> {
  return invoke("summary_save_config", { config });
}

export function summary_test_connection<T = unknown>(config: SummaryApiConfig): Promise<T> {
  return invoke("summary_test_connection", { config });
}

export function summary_list_models<T = unknown>(config: SummaryApiConfig): Promise<T> {
  return invoke("summary_list_models", { config });
}

export function summary_generate<T = unknown>(
  requestId: string,
  config: SummaryApiConfig,
  prompt: string,
  options?: ChatSummaryOptions | null,
): Promise<T> {
  return invoke("summary_generate", {
    requestId,
    config,
    prompt,
    maxTokens: opt(options?.maxTokens),
    temperature: opt(options?.temperature),
  });
}

export function summary_local_models<T = unknown>(): Promise<T> {
  return invoke("summary_local_models");
}

export function summary_local_generate<T = unknown>(
  requestId: string,
  prompt: string,
  options?: LocalSummaryOptions | null,
): Promise<T> {
  return invoke("summary_local_generate", {
    requestId,
    prompt,
    maxTokens: opt(options?.maxTokens),
    modelId: opt(options?.modelId),
  });
}

export function summary_cancel<T = unknown>(requestId: string): Promise<T> {
  return invoke("summary_cancel", { requestId });
}

export function summary_save<T = unknown>(recordingId: string, source: string, content: string): Promise<T> {
  return invoke("summary_save", { recordingId, source, content });
}

export function summary_load<T = unknown>(recordingId: string, source: string): Promise<T> {
  return invoke("summary_load", { recordingId, source });
}

export function summary_export_markdown<T = unknown>(
  recordingId: string,
  content: string,
  outputDir?: string | null,
  lang?: string | null,
): Promise<T> {
  return invoke("summary_export_markdown", { recordingId, content, outputDir: opt(outputDir), lang: opt(lang) });
}
