// Loopback peers of the history suite: the remote service with file transcription and the
// streaming OpenAI-compatible chat service (peers_chat.mjs). Both speak the real peers' forms.
import { drain, json, listen } from "./loopback.mjs";

export { startStreamingChat } from "./peers_chat.mjs";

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
