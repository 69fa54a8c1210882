// The recording lifecycle as the Transcribe page drives it: start, stop with its fallback,
// pause and resume, the page-only events and the saving of the transcript afterwards.
import {
  api_save_transcript,
  api_save_transcript_config,
  get_recording_state,
  on_default_device_changed,
  on_mic_mute_changed,
  on_recording_paused,
  on_recording_resumed,
  on_recording_shutdown_progress,
  on_recording_started,
  on_recording_stopped,
  on_recording_system_audio_only,
  on_waiting_for_audio_device,
  pause_recording,
  resume_recording,
  set_language_preference,
  set_mic_mute,
  sherpa_onnx_load_model,
  start_recording,
  stop_recording,
} from "@/lib/bridge";
import { recordDiagEvent } from "@/lib/frame/diag";
import { errorText, Subscriptions } from "@/lib/frame/subscriptions";
import { currentTexts, fill } from "@/lib/i18n";
import { remoteChoiceStore } from "@/lib/remote-models";
import { REMOTE_ASR_MODEL, recordingActions as a, recordingStore } from "./store";
import { buildSegments, defaultMeetingName } from "./transcript";
import { markRecordingStarted, markRecordingStopped } from "./window";

export interface RecorderToasts {
  success(text: string, opts?: { description?: string; duration?: number }): void;
  error(text: string, opts?: { description?: string; duration?: number }): void;
  warning(text: string, opts?: { description?: string; duration?: number }): void;
  info(text: string, opts?: { description?: string; duration?: number }): void;
}

export interface RecorderDeps {
  navigate(route: string): void;
  toast: RecorderToasts;
  onChange?(): void;
}

export interface StartOptions {
  modelName?: string;
  micDeviceName?: string | null;
  systemDeviceName?: string | null;
  language?: string;
}

export const STOP_FALLBACK_MS = 15_000;
export const HISTORY_DELAY_MS = 400;

export function isRemoteModel(model: string): boolean {
  return model === "remote" || model.startsWith(REMOTE_ASR_MODEL);
}

export function providerFor(model: string): string {
  if (model.startsWith(REMOTE_ASR_MODEL)) return "remote-qwen3-asr";
  return model.startsWith("r-aro-") ? "r-aro" : "sherpaonnx";
}

export class Recorder {
  shutdownProgress: number | null = null;
  private starting = false;
  private fallback: ReturnType<typeof setTimeout> | null = null;
  private subs = new Subscriptions();

  constructor(private deps: RecorderDeps) {}

  /** Subscribes to the page-only events, then syncs the flags once. */
  async attach(): Promise<void> {
    this.subs.close();
    const subs = (this.subs = new Subscriptions());
    await subs.add(on_recording_started(() => this.onStarted()));
    await subs.add(on_recording_stopped<{ folder_path?: string; meeting_name?: string }>((p) => void this.onStopped(p ?? {})));
    await subs.add(on_recording_paused(() => a.setPaused(true)));
    await subs.add(on_recording_resumed(() => a.setPaused(false)));
    await subs.add(on_mic_mute_changed<{ muted?: boolean }>((p) => a.setMicMuted(p?.muted === true)));
    await subs.add(on_default_device_changed<{ microphone?: string | null; system_audio?: string | null }>((p) => this.onDeviceChanged(p ?? {})));
    await subs.add(on_waiting_for_audio_device(() => {
      const t = currentTexts();
      this.deps.toast.warning(t.recDeviceDisconnected, { description: t.recWaitingForDevice, duration: 5000 });
    }));
    await subs.add(on_recording_system_audio_only(() => {
      const t = currentTexts();
      this.deps.toast.warning(t.recSystemAudioOnly, { description: t.recSystemAudioOnlyDesc, duration: 8000 });
    }));
    await subs.add(on_recording_shutdown_progress<{ stage?: string; progress?: unknown }>((p) => {
      this.setProgress(p?.stage === "complete" ? null : typeof p?.progress === "number" ? p.progress : null);
    }));
    if (subs.isClosed) return;
    try {
      const s = await get_recording_state<{ is_recording?: boolean; is_paused?: boolean; is_active?: boolean }>();
      a.setRecording(s?.is_recording === true);
      a.setPaused(s?.is_paused === true);
      if (s?.is_recording !== true && s?.is_active !== true) a.setProcessing(false);
    } catch (error) {
      console.warn("[useRecorder] 状态同步失败:", error);
    }
  }

  detach(): void {
    this.subs.close();
    this.cancelFallback();
  }

  private setProgress(value: number | null) {
    this.shutdownProgress = value;
    this.deps.onChange?.();
  }

  private cancelFallback() {
    if (this.fallback !== null) clearTimeout(this.fallback);
    this.fallback = null;
  }

  private onStarted() {
    markRecordingStarted(Date.now());
    recordDiagEvent("recording_started");
    a.setRecording(true);
    a.setProcessing(false);
    set_mic_mute(recordingStore.getState().isMicMuted).catch(() => {});
  }

  private onDeviceChanged(p: { microphone?: string | null; system_audio?: string | null }) {
    const microphone = p.microphone ?? null;
    const speaker = p.system_audio ?? null;
    a.setDefaultDevices({ microphone, speaker });
    const t = currentTexts();
    this.deps.toast.info(t.recDeviceSwitched, {
      description: fill(t.recDeviceSwitchedDesc, { mic: microphone ?? t.recNone, sys: speaker ?? t.recNone }),
    });
  }

  async start(options: StartOptions = {}): Promise<void> {
    if (this.starting) return;
    this.starting = true;
    a.setProcessing(true);
    try {
      let model = options.modelName || "r-aro-480ms";
      if (model === "remote") model = REMOTE_ASR_MODEL;
      const remote = model.startsWith(REMOTE_ASR_MODEL);
      const remoteModel = remote ? remoteChoiceStore.getState().values.asr || null : null;
      if (options.language) {
        await set_language_preference(options.language).catch(() => {});
      }
      await sherpa_onnx_load_model(model);
      await api_save_transcript_config(providerFor(model), model, null, remoteModel);
      a.setSelectedModel(model);
      const name = defaultMeetingName(currentTexts().recDefaultTitle);
      a.setMeetingName(name);
      a.clearTranscripts();
      await start_recording(name, options.micDeviceName ?? null, options.systemDeviceName ?? null);
    } catch (error) {
      a.setRecording(false);
      a.setProcessing(false);
      this.deps.toast.error(currentTexts().recStartFailed, { description: errorText(error) });
    } finally {
      this.starting = false;
    }
  }

  async stop(): Promise<void> {
    this.cancelFallback();
    recordDiagEvent("stop_clicked");
    this.fallback = setTimeout(() => {
      this.fallback = null;
      a.setProcessing(false);
      this.setProgress(null);
      recordDiagEvent("stop_fallback_fired");
      this.deps.toast.warning(currentTexts().recStopStillSaving, { duration: 8000 });
    }, STOP_FALLBACK_MS);
    a.setProcessing(true);
    try {
      await stop_recording("");
    } catch (error) {
      this.cancelFallback();
      this.setProgress(null);
      console.error("停止录音失败:", error);
      a.setProcessing(false);
      this.deps.toast.error(currentTexts().recStopFailed, { description: errorText(error) });
    }
  }

  async togglePause(): Promise<void> {
    try {
      if (recordingStore.getState().isPaused) await resume_recording();
      else await pause_recording();
    } catch (error) {
      this.deps.toast.error(currentTexts().recActionFailed, { description: errorText(error) });
    }
  }

  private async onStopped(p: { folder_path?: string; meeting_name?: string }): Promise<void> {
    this.cancelFallback();
    markRecordingStopped();
    recordDiagEvent("recording_stopped");
    this.setProgress(null);
    a.setRecording(false);
    a.setPaused(false);
    a.setProcessing(false);
    const moveOn = setTimeout(() => this.deps.navigate("/history"), HISTORY_DELAY_MS);
    void moveOn;
    const state = recordingStore.getState();
    const segments = buildSegments(state);
    if (segments.length === 0) return;
    const t = currentTexts();
    const title = p.meeting_name || state.meetingName || defaultMeetingName(t.recDefaultTitle);
    try {
      const reply = await api_save_transcript<{ recording_id?: string } | null>(title, segments as never, p.folder_path ? p.folder_path : null);
      if (reply && reply.recording_id) {
        a.setLatestRecordingId(reply.recording_id);
        this.deps.toast.success(t.recSavedToHistory);
      }
    } catch (error) {
      console.error("保存转录记录失败:", error);
      this.deps.toast.error(t.recSaveFailed, { description: errorText(error) });
    }
  }
}
