// Switching the recognition model of a running recording, with the undo when it fails.
import { api_save_transcript_config, switch_asr_model } from "@/lib/bridge";
import { errorText } from "@/lib/frame/subscriptions";
import { persistRemoteChoice, remoteChoiceStore } from "@/lib/remote-models";
import { isRemoteModel } from "./recorder";
import { recordingActions as a, recordingStore, REMOTE_ASR_MODEL } from "./store";

/** The live switch's value for the selected model. */
export function switchValue(selected: string, remoteChoice: string): string {
  return isRemoteModel(selected) ? `remote:${remoteChoice}` : selected;
}

/** Saves and applies the entry; on failure puts the previous configuration back and returns the error text. */
export async function switchAsrModel(entry: string): Promise<string | null> {
  const old = recordingStore.getState().selectedModel;
  const oldRemote = remoteChoiceStore.getState().values.asr;
  const remote = entry.startsWith("remote:");
  const id = remote ? entry.slice(7) : entry;
  try {
    if (remote) {
      await persistRemoteChoice("asr", id, "streaming");
      await api_save_transcript_config("remote-qwen3-asr", REMOTE_ASR_MODEL, null, id);
    } else {
      await api_save_transcript_config("r-aro", id, null, null);
    }
    await switch_asr_model(remote ? id : null);
    a.setSelectedModel(remote ? REMOTE_ASR_MODEL : id);
    return null;
  } catch (error) {
    try {
      if (isRemoteModel(old)) {
        if (oldRemote) await persistRemoteChoice("asr", oldRemote, "streaming").catch(() => {});
        await api_save_transcript_config("remote-qwen3-asr", REMOTE_ASR_MODEL, null, oldRemote || null);
      } else {
        await api_save_transcript_config(old.startsWith("r-aro-") ? "r-aro" : "sherpaonnx", old, null, null);
      }
    } catch {
      // The undo is best effort.
    }
    a.setSelectedModel(old);
    return errorText(error);
  }
}
