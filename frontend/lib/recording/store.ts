// The front end's one picture of recording: flags, the live transcript with its translations
// and paragraphs, models, devices and the live-translation settings.
import { createStore } from "@/lib/store";

/** The model id under which the front end asks for the remote service's recognition. */
export const REMOTE_ASR_MODEL = "qwen3-asr-remote";

export interface LocalSpeechModel {
  name: string;
  status: "Available" | "Loaded" | "Missing" | "NotConfigured" | string;
  hidden?: boolean;
  is_remote?: boolean;
}

export interface TranscriptLine {
  id: string;
  text: string;
  timestamp: unknown;
  sequence_id: number;
  chunk_start_time?: number;
  is_partial: boolean;
  confidence?: number;
  audio_start_time: number;
  audio_end_time: number;
  duration: number;
  source?: unknown;
  paragraph_id?: string | number | null;
}

export interface RecordingState {
  isRecording: boolean;
  isPaused: boolean;
  isProcessing: boolean;
  /** The lines on screen; Clear empties it while a recording goes on. */
  transcripts: TranscriptLine[];
  /** Every final line of the recording, whatever the view shows: what its save stores. */
  finals: TranscriptLine[];
  models: LocalSpeechModel[];
  selectedModel: string;
  defaultDevices: { microphone: string | null; speaker: string | null };
  meetingName: string | null;
  recordingDuration: number;
  isMicMuted: boolean;
  latestRecordingId: string | null;
  audioSpectrum: number[];
  audioLevels: { mic: number; system: number };
  vadSpeaking: boolean;
  asrStopReason: string | null;
  translations: Record<number, string>;
  partialTranslations: Record<number, string>;
  paragraphStarts: Record<string, number>;
  paragraphEnds: Record<string, number>;
  translateEnabled: boolean;
  translateTargetLang: string;
  translationEngine: string;
}

export function initialRecordingState(): RecordingState {
  return {
    isRecording: false,
    isPaused: false,
    isProcessing: false,
    transcripts: [],
    finals: [],
    models: [],
    selectedModel: "",
    defaultDevices: { microphone: null, speaker: null },
    meetingName: null,
    recordingDuration: 0,
    isMicMuted: false,
    latestRecordingId: null,
    audioSpectrum: [],
    audioLevels: { mic: 0, system: 0 },
    vadSpeaking: false,
    asrStopReason: null,
    translations: {},
    partialTranslations: {},
    paragraphStarts: {},
    paragraphEnds: {},
    translateEnabled: false,
    translateTargetLang: "zh",
    translationEngine: "opus",
  };
}

export const recordingStore = createStore<RecordingState>(initialRecordingState());

const set = (patch: Partial<RecordingState>) => recordingStore.setState(patch);

export const recordingActions = {
  setRecording: (isRecording: boolean) => set({ isRecording }),
  setPaused: (isPaused: boolean) => set({ isPaused }),
  setProcessing: (isProcessing: boolean) => set({ isProcessing }),
  setAsrStopReason: (asrStopReason: string | null) => set({ asrStopReason }),
  setModels: (models: unknown) => set({ models: Array.isArray(models) ? (models as LocalSpeechModel[]) : [] }),
  setSelectedModel: (selectedModel: string) => set({ selectedModel }),
  setDefaultDevices: (defaultDevices: RecordingState["defaultDevices"]) => set({ defaultDevices }),
  setMeetingName: (meetingName: string | null) => set({ meetingName }),
  setRecordingDuration: (recordingDuration: number) => set({ recordingDuration }),
  setMicMuted: (isMicMuted: boolean) => set({ isMicMuted }),
  setLatestRecordingId: (latestRecordingId: string | null) => set({ latestRecordingId }),
  setAudioSpectrum: (audioSpectrum: number[]) => set({ audioSpectrum }),
  setAudioLevels: (audioLevels: RecordingState["audioLevels"]) => set({ audioLevels }),
  setVadSpeaking: (vadSpeaking: boolean) => set({ vadSpeaking }),
  setTranslateEnabled: (translateEnabled: boolean) => set({ translateEnabled }),
  setTranslateTargetLang: (translateTargetLang: string) => set({ translateTargetLang }),
  setTranslationEngine: (translationEngine: string) => set({ translationEngine }),

  /** A line with a held `sequence_id` replaces it but keeps its id; the list stays ordered. */
  addTranscript(line: TranscriptLine, now: number = Date.now()) {
    recordingStore.setState((s) => {
      // The held line is most often the last one: look from the end.
      let held = s.transcripts.length - 1;
      while (held >= 0 && s.transcripts[held].sequence_id !== line.sequence_id) held--;
      const transcripts = s.transcripts.slice();
      if (held >= 0) transcripts[held] = { ...line, id: s.transcripts[held].id };
      else transcripts.push(line);
      // Lines mostly arrive in order; sort only when the new one is not the last.
      const last = transcripts.length - 1;
      if (held < 0 && last > 0 && transcripts[last - 1].sequence_id > line.sequence_id) transcripts.sort((a, b) => a.sequence_id - b.sequence_id);
      const patch: Partial<RecordingState> = { transcripts };
      if (!line.is_partial) patch.finals = withFinal(s.finals, held >= 0 ? transcripts[held] : line);
      const pid = line.paragraph_id;
      if (pid !== undefined && pid !== null && pid !== "") {
        const key = String(pid);
        if (!(key in s.paragraphStarts)) patch.paragraphStarts = { ...s.paragraphStarts, [key]: now };
        patch.paragraphEnds = { ...s.paragraphEnds, [key]: now };
      }
      return patch;
    });
  },

  addTranslation(sequenceId: number, text: string) {
    recordingStore.setState((s) => {
      const partialTranslations = { ...s.partialTranslations };
      delete partialTranslations[sequenceId];
      return { translations: { ...s.translations, [sequenceId]: text }, partialTranslations };
    });
  },

  addPartialTranslation(sequenceId: number, text: string) {
    recordingStore.setState((s) => ({ partialTranslations: { ...s.partialTranslations, [sequenceId]: text } }));
  },

  clearTranscripts() {
    set({ transcripts: [], finals: [], translations: {}, partialTranslations: {}, paragraphStarts: {}, paragraphEnds: {} });
  },

  /** Empties the view only: the finals and their translations stay for the recording's save. */
  clearView() {
    set({ transcripts: [], partialTranslations: {}, paragraphStarts: {}, paragraphEnds: {} });
  },
};

/** `finals` with `line` in the place of its `sequence_id`, ordered by it. */
function withFinal(finals: readonly TranscriptLine[], line: TranscriptLine): TranscriptLine[] {
  let at = finals.length - 1;
  while (at >= 0 && finals[at].sequence_id > line.sequence_id) at--;
  const out = finals.slice();
  if (at >= 0 && finals[at].sequence_id === line.sequence_id) out[at] = line;
  else out.splice(at + 1, 0, line);
  return out;
}

let lineCounter = 0;

/** A transcript line from a `transcript-update` payload, with an id of its own. */
export function lineFromPayload(p: Record<string, unknown>, now: number = Date.now()): TranscriptLine {
  lineCounter += 1;
  return {
    id: `seg-${now}-${lineCounter}`,
    text: String(p.text ?? ""),
    timestamp: p.timestamp,
    sequence_id: Number(p.sequence_id),
    chunk_start_time: p.chunk_start_time as number | undefined,
    is_partial: p.is_partial === true,
    confidence: p.confidence as number | undefined,
    audio_start_time: Number(p.audio_start_time ?? 0),
    audio_end_time: Number(p.audio_end_time ?? 0),
    duration: Number(p.duration ?? 0),
    source: p.source,
    paragraph_id: (p.paragraph_id as string | number | null | undefined) ?? undefined,
  };
}

/** An installed, visible local model: neither hidden nor remote, and not "Missing". */
export function isInstalledLocal(m: LocalSpeechModel): boolean {
  return !m.hidden && !m.is_remote && m.status !== "Missing";
}
