// The loopback chat service of the page suites: an OpenAI-compatible peer that streams
// "/chat/completions" (any prefix, e.g. "/v1") as server-sent events and lists its one model.
import { json, listen, readBody } from "./loopback.mjs";

/**
 * Each request takes the next plan of `plans`, else the standing plan in `state`.
 * A plan: `deltas` (a text, or {content} / {reasoning}; reasoning goes out as the gateway's
 * `reasoning_content`), `gapMs` between deltas, and `holdAt`: before each index listed there
 * (the length of `deltas` means before the closing chunk) the stream waits for `release()`;
 * `endless`: after its deltas the last one goes out again and again, `gapMs` apart, until the
 * client goes. Streams a client closed before their end are counted in `state.dropped`.
 * The standing plan is `state.script` with `state.gapMs`; `state.hold` holds it after its first
 * delta. Request bodies are kept in `state.bodies` (also `requests`); `handle` serves a request
 * on another peer's server; `closedEarly` counts the streams their client closed before the end.
 */
export async function startStreamingChat({ model = "chat-small", script = [], gapMs = 0 } = {}) {
  const state = { script, gapMs, hold: false, held: [], bodies: [], dropped: 0 };
  const plans = [];
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  const handle = async (req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname.endsWith("/models") && req.method === "GET") return json(res, 200, { object: "list", data: [{ id: model, object: "model" }] });
    if (!url.pathname.endsWith("/chat/completions") || req.method !== "POST") return json(res, 404, { error: { message: "not found" } });
    state.bodies.push(JSON.parse(await readBody(req)));
    const plan = plans.shift() ?? { deltas: state.script, gapMs: state.gapMs, holdAt: state.hold ? [1] : [] };
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
    const send = (delta, finish_reason = null) =>
      res.write(`data: ${JSON.stringify({ id: "c1", object: "chat.completion.chunk", model, choices: [{ index: 0, delta, finish_reason }] })}\n\n`);
    const deltas = plan.deltas ?? [];
    let gone = false;
    // A client that hangs up mid-stream (a cancelled request) is counted, as a service would bill it.
    res.on("close", () => {
      if (!res.writableEnded) {
        gone = true;
        state.dropped++;
      }
    });
    if (plan.endless && deltas.length > 0) {
      const piece = (d) => (typeof d === "string" ? { content: d } : d);
      for (let i = 0; !gone; i = Math.min(i + 1, deltas.length - 1)) {
        const p = piece(deltas[i]);
        send(p.reasoning !== undefined ? { reasoning_content: p.reasoning } : { content: p.content });
        await wait(plan.gapMs ?? state.gapMs ?? 0);
      }
      return;
    }
    for (let i = 0; i <= deltas.length; i++) {
      if (plan.holdAt?.includes(i)) await new Promise((r) => state.held.push(r));
      if (i === deltas.length) break;
      const piece = typeof deltas[i] === "string" ? { content: deltas[i] } : deltas[i];
      send(piece.reasoning !== undefined ? { reasoning_content: piece.reasoning } : { content: piece.content });
      if (plan.gapMs ?? state.gapMs) await wait(plan.gapMs ?? state.gapMs);
    }
    send({}, "stop");
    res.end("data: [DONE]\n\n");
  };
  const peer = await listen(handle);
  return Object.assign(peer, {
    state,
    plans,
    requests: state.bodies,
    handle,
    release() {
      for (const r of state.held.splice(0)) r();
    },
    /** How many streams the client closed before their end. */
    closedEarly: () => state.dropped,
    /** How many streams wait for `release()`. */
    held: () => state.held.length,
  });
}
