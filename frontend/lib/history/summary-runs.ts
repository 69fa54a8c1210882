// Summary generations live here, not in the result dialog: each run is tied to the recording
// and tab it was started for, and is saved under them when it ends, whatever the page shows
// by then (another tab, another recording, a reloaded detail, the dialog closed or gone).
import {
  on_summary_stream,
  summary_cancel,
  summary_generate,
  summary_local_generate,
  summary_save,
  type SummaryApiConfig,
} from "@/lib/bridge";
import { errorText, Subscriptions } from "@/lib/frame/subscriptions";
import { currentTexts, nativeText } from "@/lib/i18n";
import { applyStreamEvent, startedStream, type StreamEvent, type StreamState } from "./stream";

export type SummarySource = "realtime" | "offline";

/** What the method dialog hands to the result dialog. */
export interface GenerateRequest {
  method: "remote" | "local" | "api";
  prompt: string;
  apiConfig: SummaryApiConfig | null;
  localModelId?: string;
  remoteModelId?: string;
}

export interface SummaryRun {
  readonly requestId: string;
  readonly recordingId: string;
  readonly source: SummarySource;
  readonly method: GenerateRequest["method"];
  state: StreamState;
}

export interface RunChange {
  run: SummaryRun;
  /** The run ended ("done", "error", a refused call or a stop). */
  finished: boolean;
}

type Listener<T> = (value: T) => void;

/**
 * The most a run holds, in UTF-16 units of answer and reasoning together: the native side ends a
 * stream at as many bytes, which are never fewer, so this holds only against a side that does not.
 */
export const SUMMARY_ANSWER_CAP = 4 * 1024 * 1024;
/**
 * How often a streaming run's new text is handed to the listeners. A dialog draws the whole
 * answer each time; drawn per delivery, a fast long stream outran the page, which fell minutes
 * behind the native side and held every delivery that waited.
 */
export const STREAM_DRAW_INTERVAL_MS = 100;

export class SummaryRuns {
  /** Runs still streaming, by request id. */
  private live = new Map<string, SummaryRun>();
  /** The latest run started for a request, so a dialog mounted again finds it instead of starting anew. */
  private byRequest = new WeakMap<GenerateRequest, SummaryRun>();
  private changed = new Set<Listener<RunChange>>();
  private savedTo = new Set<Listener<{ recordingId: string; source: SummarySource }>>();
  private failed = new Set<Listener<string>>();
  private listening: Promise<void> | null = null;
  private subs = new Subscriptions();
  /** Runs whose new text waits for the next hand-out, and its timer. */
  private pending = new Set<SummaryRun>();
  private drawTimer: ReturnType<typeof setTimeout> | null = null;

  /** The latest run started for this request (or under it as key), finished or not. */
  runFor(request: GenerateRequest): SummaryRun | null {
    return this.byRequest.get(request) ?? null;
  }

  /**
   * Starts a generation for the recording and tab as they are now; the run is returned at once
   * and its calls follow. `key` is the request the run is found under later (a retry with
   * another method stays under the first request).
   */
  start(request: GenerateRequest, recordingId: string, source: SummarySource, key: GenerateRequest = request): SummaryRun {
    const requestId = crypto.randomUUID();
    const run: SummaryRun = { requestId, recordingId, source, method: request.method, state: startedStream(requestId) };
    this.live.set(requestId, run);
    this.byRequest.set(key, run);
    this.emit(run, false);
    void this.launch(run, request);
    return run;
  }

  private async launch(run: SummaryRun, request: GenerateRequest): Promise<void> {
    // Listening comes first, so no early token of the run can go by unheard.
    await this.listen();
    if (!this.live.has(run.requestId)) return; // stopped before it was sent
    try {
      if (request.method === "local") {
        await summary_local_generate(run.requestId, request.prompt, { maxTokens: 3072, modelId: request.localModelId ?? null });
      } else {
        const config: SummaryApiConfig | null =
          request.method === "remote" ? { protocol: "gateway", endpoint: "", apiKey: "", model: request.remoteModelId ?? "" } : request.apiConfig;
        await summary_generate(run.requestId, config as SummaryApiConfig, request.prompt, { maxTokens: 8192, temperature: null });
      }
    } catch (e) {
      if (this.live.has(run.requestId)) this.finish(run, { ...run.state, requestId: null, streaming: false });
      for (const f of this.failed) f(errorText(e));
    }
  }

  /** Stops a run: it is no longer followed, nothing of it is saved, and it is marked stopped. */
  stop(run: SummaryRun): void {
    if (!this.live.has(run.requestId)) return;
    this.finish(run, { ...run.state, requestId: null, streaming: false, stopped: true });
    summary_cancel(run.requestId).catch(() => {});
  }

  onChange(listener: Listener<RunChange>): () => void {
    this.changed.add(listener);
    return () => this.changed.delete(listener);
  }

  /** A finished run's summary was saved under this recording and tab. */
  onSaved(listener: Listener<{ recordingId: string; source: SummarySource }>): () => void {
    this.savedTo.add(listener);
    return () => this.savedTo.delete(listener);
  }

  /** A generation failed: the refused call's error or the "error" event's text. */
  onFailure(listener: Listener<string>): () => void {
    this.failed.add(listener);
    return () => this.failed.delete(listener);
  }

  /** Forgets every run and stops listening (tests). */
  reset(): void {
    this.subs.close();
    this.subs = new Subscriptions();
    this.listening = null;
    this.live.clear();
    this.byRequest = new WeakMap();
    this.pending.clear();
    if (this.drawTimer !== null) clearTimeout(this.drawTimer);
    this.drawTimer = null;
  }

  private listen(): Promise<void> {
    // One subscription for the whole page, held for its life: a run outlives every dialog.
    this.listening ??= this.subs.add(on_summary_stream<StreamEvent>((e) => this.receive(e)));
    return this.listening;
  }

  private receive(e: StreamEvent | null | undefined): void {
    if (!e || typeof e.requestId !== "string") return;
    const run = this.live.get(e.requestId);
    if (!run) return;
    const out = applyStreamEvent(run.state, e);
    if (out.state === run.state) return;
    if (out.state.requestId !== null) {
      run.state = out.state;
      if (run.state.result.length + run.state.reasoning.length > SUMMARY_ANSWER_CAP) {
        this.endTooLong(run);
        return;
      }
      this.emitSoon(run);
      return;
    }
    this.finish(run, out.state);
    if (out.failure !== undefined) {
      const shown = nativeText(currentTexts(), out.failure);
      for (const f of this.failed) f(shown);
    }
    if (out.save !== undefined) {
      const { recordingId, source } = run;
      summary_save(recordingId, source, out.save).then(
        () => {
          for (const f of this.savedTo) f({ recordingId, source });
        },
        () => {},
      );
    }
  }

  /** Ends a run whose answer passed the cap: what came is kept and shown with the error, the rest is refused. */
  private endTooLong(run: SummaryRun): void {
    const text = currentTexts().sumAnswerTooLong;
    const { result, reasoning } = run.state;
    this.finish(run, {
      ...run.state,
      requestId: null,
      streaming: false,
      truncated: false,
      result: result.slice(0, SUMMARY_ANSWER_CAP),
      reasoning: reasoning.slice(0, Math.max(0, SUMMARY_ANSWER_CAP - result.length)),
      error: { text, code: null },
    });
    summary_cancel(run.requestId).catch(() => {});
    for (const f of this.failed) f(text);
  }

  private emitSoon(run: SummaryRun): void {
    this.pending.add(run);
    this.drawTimer ??= setTimeout(() => {
      this.drawTimer = null;
      const runs = [...this.pending];
      this.pending.clear();
      for (const r of runs) if (this.live.has(r.requestId)) this.emit(r, false);
    }, STREAM_DRAW_INTERVAL_MS);
  }

  private finish(run: SummaryRun, state: StreamState): void {
    this.pending.delete(run);
    this.live.delete(run.requestId);
    run.state = state;
    this.emit(run, true);
  }

  private emit(run: SummaryRun, finished: boolean): void {
    for (const f of this.changed) f({ run, finished });
  }
}

export const summaryRuns = new SummaryRuns();
