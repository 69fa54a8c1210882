// The page-wide recording services the frame starts: the live transcript pump, the status
// sync, the recognition status watcher and the duration poll.
import {
  get_recording_state,
  on_recording_paused,
  on_recording_resumed,
  on_recording_started,
  on_recording_stopped,
  on_transcript_update,
  on_transcription_status,
  on_translate_update,
  on_vad_speech_activity,
} from "@/lib/bridge";
import { recordDiagEvent } from "@/lib/frame/diag";
import { Subscriptions } from "@/lib/frame/subscriptions";
import { lineFromPayload, recordingActions as a, recordingStore } from "./store";

interface RecordingStateReply {
  is_recording?: boolean;
  is_paused?: boolean;
  is_active?: boolean;
  recording_duration?: number;
  active_duration?: number;
}

/** Takes transcript lines, translations and voice activity while a recording runs. */
export function startTranscriptPump(): () => void {
  let subs: Subscriptions | null = null;
  const follow = () => {
    const running = recordingStore.getState().isRecording;
    if (running && !subs) {
      const mine = new Subscriptions();
      subs = mine;
      void (async () => {
        await mine.add(on_transcript_update<Record<string, unknown>>((p) => a.addTranscript(lineFromPayload(p))));
        await mine.add(
          on_translate_update<{ sequence_id: number; translated_text?: string; is_partial?: boolean }>((p) => {
            if (!p.translated_text) return;
            if (p.is_partial === true) a.addPartialTranslation(p.sequence_id, p.translated_text);
            else a.addTranslation(p.sequence_id, p.translated_text);
          }),
        );
        await mine.add(on_vad_speech_activity<{ active?: boolean }>((p) => a.setVadSpeaking(p.active === true)));
      })();
    } else if (!running && subs) {
      subs.close();
      subs = null;
      a.setVadSpeaking(false);
    }
  };
  const unsubscribe = recordingStore.subscribe(follow);
  follow();
  return () => {
    unsubscribe();
    if (subs) {
      subs.close();
      subs = null;
      a.setVadSpeaking(false);
    }
  };
}

/** Keeps the recording flags true to the native side's events; picks a running recording up after a reload. */
export function startStatusSync(): () => void {
  const subs = new Subscriptions();
  void Promise.all([
    subs.add(on_recording_started(() => a.setRecording(true))),
    subs.add(on_recording_stopped(() => a.setRecording(false))),
    subs.add(on_recording_paused(() => a.setPaused(true))),
    subs.add(on_recording_resumed(() => a.setPaused(false))),
  ]).then(async () => {
    if (subs.isClosed) return;
    try {
      const s = await get_recording_state<RecordingStateReply>();
      a.setRecording(s?.is_recording === true);
      a.setPaused(s?.is_paused === true);
    } catch {
      // The events keep the flags current from here on.
    }
  });
  return () => subs.close();
}

const STOP_REASONS = new Set(["credits", "config", "unavailable", "reconnecting", "audio_stalled"]);

/** The reason live recognition stopped while the recording goes on ("ended" means none). */
export function stopReasonOf(payload: { running?: boolean; reason?: unknown }): string | null {
  if (payload.running === true) return null;
  return typeof payload.reason === "string" && STOP_REASONS.has(payload.reason) ? payload.reason : "ended";
}

export function startStatusWatcher(): () => void {
  const subs = new Subscriptions();
  void subs.add(
    on_transcription_status<{ running?: boolean; reason?: unknown }>((p) => {
      const reason = stopReasonOf(p);
      recordDiagEvent("asr_status", reason ?? "running");
      a.setAsrStopReason(reason);
    }),
  );
  void subs.add(on_recording_started(() => a.setAsrStopReason(null)));
  void subs.add(on_recording_stopped(() => a.setAsrStopReason(null)));
  return () => subs.close();
}

/** Asks the recording state every second while a recording runs. */
export function startDurationPoll(): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const poll = () => {
    get_recording_state<RecordingStateReply>().then(
      (s) => {
        const secs = s?.active_duration ?? s?.recording_duration;
        if (typeof secs === "number" && Number.isFinite(secs) && recordingStore.getState().isRecording) {
          a.setRecordingDuration(Math.floor(secs));
        }
      },
      () => {},
    );
  };
  let was = false;
  const follow = () => {
    const running = recordingStore.getState().isRecording;
    if (running === was) return;
    was = running;
    if (running) {
      poll();
      timer = setInterval(poll, 1000);
    } else {
      if (timer) clearInterval(timer);
      timer = null;
      a.setRecordingDuration(0);
    }
  };
  const unsubscribe = recordingStore.subscribe(follow);
  follow();
  return () => {
    unsubscribe();
    if (timer) clearInterval(timer);
  };
}
