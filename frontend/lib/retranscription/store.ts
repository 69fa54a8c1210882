// The one offline recognition the front end follows. The frame's event handlers feed it, so
// its progress survives leaving the history page.
import { createStore } from "@/lib/store";

export interface RetranscriptionPartial {
  meeting_id?: string;
  chunk_index: number;
  chunks_total?: number;
  text?: string;
  start_ms?: number;
  end_ms?: number;
}

export interface RetranscriptionState {
  meetingId: string | null;
  progress: number | null;
  message: string;
  partials: RetranscriptionPartial[];
  stopping: boolean;
  completionTick: number;
  lastResult: { meetingId: string | null } | null;
}

export function initialRetranscriptionState(): RetranscriptionState {
  return { meetingId: null, progress: null, message: "", partials: [], stopping: false, completionTick: 0, lastResult: null };
}

export const retranscriptionStore = createStore<RetranscriptionState>(initialRetranscriptionState());

const IDLE = { meetingId: null, progress: null, message: "", partials: [], stopping: false };

function otherMeeting(s: RetranscriptionState, id: unknown): boolean {
  return s.meetingId !== null && id !== s.meetingId;
}

export const retranscriptionActions = {
  start(meetingId: string) {
    retranscriptionStore.setState({ meetingId, progress: 0, message: "", partials: [], stopping: false });
  },
  setProgress(p: { meeting_id?: string; progress_percentage?: number; message?: string } | null | undefined) {
    retranscriptionStore.setState((s) => {
      if (!p || otherMeeting(s, p.meeting_id)) return {};
      const value = typeof p.progress_percentage === "number" && Number.isFinite(p.progress_percentage) ? p.progress_percentage : null;
      const progress = value === null ? s.progress : s.progress === null ? value : Math.max(s.progress, value);
      return { progress, message: p.message ? p.message : s.message };
    });
  },
  setPartial(p: RetranscriptionPartial | null | undefined) {
    retranscriptionStore.setState((s) => {
      if (!p || typeof p.chunk_index !== "number" || otherMeeting(s, p.meeting_id)) return {};
      const partials = [...s.partials.filter((x) => x.chunk_index !== p.chunk_index), p].sort((a, b) => a.chunk_index - b.chunk_index);
      return { partials };
    });
  },
  finish(p: { meeting_id?: string } | null | undefined) {
    retranscriptionStore.setState((s) => ({ ...IDLE, completionTick: s.completionTick + 1, lastResult: { meetingId: p?.meeting_id ?? null } }));
  },
  conclude() {
    retranscriptionStore.setState({ ...IDLE });
  },
  setStopping(stopping: boolean) {
    retranscriptionStore.setState({ stopping });
  },
};
