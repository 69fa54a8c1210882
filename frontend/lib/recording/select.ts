import { isInstalledLocal, REMOTE_ASR_MODEL, type LocalSpeechModel } from "./store";

/** The selected model at page start: the stored configuration, the remote service, or the first installed model. */
export function chooseSelectedModel(models: LocalSpeechModel[], config: { provider?: string; model?: string } | null, remoteEnabled: boolean): string {
  const m = config?.model ?? "";
  if (m !== "" && (config?.provider === "remote-qwen3-asr" || m.startsWith(REMOTE_ASR_MODEL) || models.some((x) => x.name === m))) return m;
  if (remoteEnabled) return REMOTE_ASR_MODEL;
  return models.find(isInstalledLocal)?.name ?? "";
}

