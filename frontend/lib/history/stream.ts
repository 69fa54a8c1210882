// The state of one summary stream: events of the current request only, reasoning and tokens
// accumulated, and what a finished run asks for (saving, a toast).
export interface StreamState {
  requestId: string | null;
  result: string;
  reasoning: string;
  streaming: boolean;
  thinkingChars: number;
  thinking: string;
  truncated: boolean;
  /** Stopped by the user before the end: the text is a beginning only, and was not saved. */
  stopped: boolean;
  error: { text: string; code: string | null } | null;
}

export interface StreamEvent {
  requestId?: string;
  kind?: string;
  text?: string;
  truncated?: boolean;
  code?: string | null;
}

export function idleStream(): StreamState {
  return { requestId: null, result: "", reasoning: "", streaming: false, thinkingChars: 0, thinking: "", truncated: false, stopped: false, error: null };
}

export function startedStream(requestId: string): StreamState {
  return { ...idleStream(), requestId, streaming: true };
}

export interface StreamOutcome {
  state: StreamState;
  /** The text to save once a run finished with a non-blank result. */
  save?: string;
  /** The failure text to show. */
  failure?: string;
}

export function applyStreamEvent(s: StreamState, e: StreamEvent): StreamOutcome {
  if (s.requestId === null || e.requestId !== s.requestId) return { state: s };
  const text = typeof e.text === "string" ? e.text : "";
  switch (e.kind) {
    case "thinking": {
      const reasoning = s.reasoning + text;
      return { state: { ...s, reasoning, thinking: reasoning, thinkingChars: reasoning.length } };
    }
    case "token": {
      const result = s.result + text;
      return { state: { ...s, result, thinkingChars: 0 } };
    }
    case "done": {
      const result = text.trim() !== "" ? text : s.result;
      const state = { ...s, requestId: null, streaming: false, truncated: e.truncated === true, result };
      return result.trim() !== "" ? { state, save: result } : { state };
    }
    case "error":
      return { state: { ...s, requestId: null, streaming: false, truncated: false, error: { text, code: e.code ?? null } }, failure: text };
    default:
      return { state: s };
  }
}
