// Loopback peers of the history suite: the remote service with file transcription and a
// streaming OpenAI-compatible chat service. Both speak the real peers' HTTP and SSE forms.
import { drain, json, listen } from "./loopback.mjs";

/**
 * The remote service: "/v1/models" lists `models`; "/v1/audio/transcriptions" answers with
 * `utterances`, held until `release()` while `hold` is set; chat completions stream as the
 * gateway does. Every request path is kept in `seen`.
 */
export async function startHistoryRemote({ models, utterances, chat = null }) {
  const state = { hold: false, held: [], seen: [], uploads: 0 };
  const peer = await listen(async (req, res) => {
    const url = new URL(req.url, "http://x");
    state.seen.push(url.pathname);
    if (url.pathname === "/health") return json(res, 200, { status: "ok" });
    if (url.pathname === "/v1/models") return json(res, 200, models);
    if (chat && url.pathname === "/v1/chat/completions") return chat.handle(req, res);
    if (url.pathname === "/v1/audio/transcriptions" && req.method === "POST") {
      await drain(req);
      state.uploads++;
      if (state.hold) await new Promise((r) => state.held.push(r));
      return json(res, 200, { text: utterances.map((u) => u.text).join(""), utterances });
    }
    json(res, 404, { error: { message: "not found" } });
  });
  return Object.assign(peer, {
    state,
    release() {
      for (const r of state.held.splice(0)) r();
    },
  });
}

/**
 * A streaming chat service for "/chat/completions" (OpenAI form) and "/v1/chat/completions"
 * (the gateway form, which carries reasoning). `script` is a list of {reasoning} or {content}
 * pieces sent `gapMs` apart; the last chunk says why it stopped. Request bodies are kept.
 * While `hold` is set, a stream stops after its first piece until `release()`.
 */
export async function startStreamingChat() {
  const state = { script: [], gapMs: 0, bodies: [], hold: false, held: [] };
  const handle = async (req, res) => {
    const url = new URL(req.url, "http://x");
    if (!url.pathname.endsWith("/chat/completions") || req.method !== "POST") return json(res, 404, { error: { message: "not found" } });
    state.bodies.push(JSON.parse((await drain(req)).toString("utf8")));
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
    const send = (obj) => res.write(`data: ${JSON.stringify(obj)}\n\n`);
    for (const [i, piece] of state.script.entries()) {
      const delta = piece.reasoning !== undefined ? { reasoning_content: piece.reasoning } : { content: piece.content };
      send({ id: "c1", object: "chat.completion.chunk", choices: [{ index: 0, delta, finish_reason: null }] });
      if (i === 0 && state.hold) await new Promise((r) => state.held.push(r));
      if (state.gapMs) await new Promise((r) => setTimeout(r, state.gapMs));
    }
    send({ id: "c1", object: "chat.completion.chunk", choices: [{ index: 0, delta: {}, finish_reason: "stop" }] });
    res.end("data: [DONE]\n\n");
  };
  const peer = await listen(handle);
  return Object.assign(peer, {
    state,
    handle,
    release() {
      for (const r of state.held.splice(0)) r();
    },
  });
}
