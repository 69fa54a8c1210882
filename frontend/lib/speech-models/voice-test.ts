// One run of the voice model test: the native side plays a sample, captures it back and
// recognises it; this keeps the run's lines, progress and level peak.
import {
  on_audio_levels,
  on_audio_test_playback_started,
  on_audio_test_transcript,
  on_transcription_error,
  on_transcription_warning,
  start_audio_test,
  stop_audio_test,
} from "@/lib/bridge";
import { parseWarningPayload } from "@/lib/frame/notices";
import { errorText, Subscriptions } from "@/lib/frame/subscriptions";
import { currentTexts, nativeText } from "@/lib/i18n";
import { recordingActions } from "@/lib/recording/store";
import { RECOGNITION_LANGUAGE_ORDER } from "./index";

export interface TestLine {
  id: string;
  sequence_id: number;
  is_partial: boolean;
  text: string;
  audio_start_time: number;
}

export interface VoiceTestState {
  isLoading: boolean;
  error: string | null;
  segments: TestLine[];
  duration: number;
  progress: number;
  isPlaying: boolean;
  finished: boolean;
  levelPeak: number;
  levelActive: boolean;
}

export const initialVoiceTest = (): VoiceTestState => ({
  isLoading: false, error: null, segments: [], duration: 0, progress: 0, isPlaying: false, finished: false, levelPeak: 0, levelActive: false,
});

export const AUTO_STOP_MS = 4000;
let lineCounter = 0;

/** The test languages of a model, and the one to start with. */
export function testLanguages(supported: readonly string[], stored: string, interfaceLanguage: string): { list: string[]; initial: string | null } {
  const list = RECOGNITION_LANGUAGE_ORDER.filter((c) => supported.includes(c));
  if (list.length === 0) return { list, initial: null };
  const ui = interfaceLanguage === "zh-Hant" ? "zh" : interfaceLanguage;
  const initial = list.includes(stored) ? stored : list.includes(ui) ? ui : list.includes("en") ? "en" : list[0];
  return { list, initial };
}

export interface RunParams {
  modelName: string;
  micDevice: string | null;
  systemDevice: string | null;
  remoteAsrModel: string | null;
  language: string | null;
}

export class VoiceTestRun {
  state: VoiceTestState = { ...initialVoiceTest(), isLoading: true };
  private subs = new Subscriptions();
  private playTimer: ReturnType<typeof setInterval> | null = null;
  private stopTimer: ReturnType<typeof setTimeout> | null = null;
  private announced = false;
  private smoothed = 0;
  private ended = false;

  constructor(private onChange: (s: VoiceTestState) => void) {}

  private set(patch: Partial<VoiceTestState>) {
    if (this.ended) return;
    this.state = { ...this.state, ...patch };
    this.onChange(this.state);
  }

  async start(p: RunParams): Promise<void> {
    recordingActions.clearTranscripts();
    this.onChange(this.state);
    await stop_audio_test().catch(() => {});
    try {
      await this.subs.add(on_audio_test_playback_started<{ duration?: number }>((e) => {
        this.announced = true;
        this.set({ duration: Number(e?.duration ?? 0) });
        this.beginPlayback(Number(e?.duration ?? 0));
      }));
      await this.subs.add(on_audio_test_transcript<Omit<TestLine, "id">>((e) => this.addLine(e)));
      await this.subs.add(on_transcription_error<{ userMessage?: string; error?: string }>((e) => this.set({ error: nativeText(currentTexts(), e?.userMessage || String(e?.error ?? "")) })));
      await this.subs.add(on_transcription_warning<unknown>((e) => this.set({ error: nativeText(currentTexts(), parseWarningPayload(typeof e === "string" ? e : JSON.stringify(e)).message) })));
      await this.subs.add(on_audio_levels<{ levels?: { peak_level?: number; is_active?: boolean }[] }>((e) => {
        const levels = e?.levels ?? [];
        if (levels.length === 0) return;
        this.smoothed = 0.25 * Math.max(...levels.map((l) => l.peak_level ?? 0)) + 0.75 * this.smoothed;
        this.set({ levelPeak: this.smoothed, levelActive: levels.some((l) => l.is_active === true) });
      }));
      // Ended while getting ready (a model, device or language change): nothing may start,
      // since nothing in the page would be left to stop it.
      if (this.ended) return;
      const seconds = await start_audio_test<number>(p.modelName, p.micDevice, p.systemDevice, p.remoteAsrModel, p.language);
      if (this.ended) {
        // The end's stop may have reached the native side before this start did.
        stop_audio_test().catch(() => {});
        return;
      }
      if (!this.announced) {
        this.set({ duration: Number(seconds) });
        this.beginPlayback(Number(seconds));
      }
    } catch (error) {
      this.set({ error: errorText(error) });
    } finally {
      this.set({ isLoading: false });
    }
  }

  private addLine(e: Omit<TestLine, "id">) {
    const held = this.state.segments.find((l) => l.sequence_id === e.sequence_id);
    lineCounter += 1;
    const line: TestLine = { ...e, id: held?.id ?? `audio-test-${Date.now()}-${lineCounter}` };
    const segments = [...this.state.segments.filter((l) => l.sequence_id !== e.sequence_id), line].sort((a, b) => a.sequence_id - b.sequence_id);
    this.set({ segments });
  }

  beginPlayback(seconds: number) {
    this.clearTimers();
    this.set({ progress: 0, isPlaying: true });
    const began = Date.now();
    this.playTimer = setInterval(() => {
      const progress = Math.min(100, ((Date.now() - began) / (1000 * seconds)) * 100);
      this.set({ progress });
      if (progress >= 100) {
        if (this.playTimer) clearInterval(this.playTimer);
        this.playTimer = null;
        this.set({ isPlaying: false });
        this.stopTimer = setTimeout(() => {
          stop_audio_test().catch(() => {});
          this.set({ finished: true });
        }, AUTO_STOP_MS);
      }
    }, 100);
  }

  /** Before a replay: the progress restarts once the playback start is announced. */
  resetPlayback() {
    this.clearTimers();
    this.set({ isPlaying: false, progress: 0 });
  }

  fail(message: string) {
    this.set({ error: message });
  }

  private clearTimers() {
    if (this.playTimer) clearInterval(this.playTimer);
    if (this.stopTimer) clearTimeout(this.stopTimer);
    this.playTimer = null;
    this.stopTimer = null;
  }

  end() {
    this.clearTimers();
    this.subs.close();
    this.ended = true;
    stop_audio_test().catch(() => {});
    recordingActions.clearTranscripts();
  }
}

/** Bar colour and half-height of an energy sample. */
export function energyBar(peak: number, halfHeight: number): { db: number; color: string; half: number } {
  const db = peak <= 0.00001 ? -60 : 20 * Math.log10(peak);
  const half = Math.max(1.5, Math.min(1, Math.max(0, (db + 48) / 42)) * halfHeight);
  const color = db < -36 ? "#10b981" : db < -24 ? "#84cc16" : db < -12 ? "#f59e0b" : db < -6 ? "#f97316" : "#ef4444";
  return { db, color, half };
}
