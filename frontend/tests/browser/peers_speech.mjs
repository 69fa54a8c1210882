// Loopback peers of the translate and speech pages: the remote service with its model list and
// speech synthesis, and an OpenAI-compatible chat service that streams its answer.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { json, listen, readBody } from "./loopback.mjs";

/** A short mono WAV made by sox: a 440 Hz tone of 0.3 s. */
export function soxWav() {
  const work = mkdtempSync(path.join(tmpdir(), "ql-wav-"));
  try {
    const out = path.join(work, "tone.wav");
    execFileSync("sox", ["-n", "-r", "16000", "-c", "1", "-b", "16", out, "synth", "0.3", "sine", "440"]);
    return readFileSync(out);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/**
 * The remote service: "/v1/models" answers `state.models` (held while `holdModels()` is in
 * force), "/v1/audio/speech" answers the WAV and keeps each request's JSON body in `speech`.
 */
export async function startSpeechService(models) {
  const wav = soxWav();
  const state = { models, speech: [] };
  let gate = null;
  const peer = await listen(async (req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/health") return json(res, 200, { status: "ok" });
    if (url.pathname === "/v1/models") {
      if (gate) await gate.promise;
      return json(res, 200, state.models);
    }
    if (url.pathname === "/v1/audio/speech" && req.method === "POST") {
      state.speech.push({ body: JSON.parse(await readBody(req)), auth: req.headers.authorization ?? null });
      res.writeHead(200, { "content-type": "audio/wav", "content-length": wav.length });
      return res.end(wav);
    }
    json(res, 404, { error: { message: "not found" } });
  });
  return Object.assign(peer, {
    state,
    wav,
    /** Holds every model-list answer until the returned function is called. */
    holdModels() {
      let open;
      gate = { promise: new Promise((r) => (open = r)) };
      return () => {
        gate = null;
        open();
      };
    },
  });
}

/**
 * An OpenAI-compatible chat service that streams "/v1/chat/completions" as server-sent events.
 * Each request takes the next plan of `plans` ({deltas, holdAt}): before each delta whose index
 * is in `holdAt` it waits for `release()`. Without a plan it streams "Bonjour" at once.
 */
export async function startStreamingChat(model = "chat-small") {
  const plans = [];
  let waiting = [];
  const requests = [];
  const peer = await listen(async (req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/v1/models") return json(res, 200, { object: "list", data: [{ id: model, object: "model" }] });
    if (url.pathname !== "/v1/chat/completions" || req.method !== "POST") return json(res, 404, { error: { message: "not found" } });
    requests.push(JSON.parse(await readBody(req)));
    const plan = plans.shift() ?? { deltas: ["Bonjour"], holdAt: [] };
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
    const send = (content) => res.write(`data: ${JSON.stringify({ id: "c1", object: "chat.completion.chunk", model, choices: [{ index: 0, delta: { content } }] })}\n\n`);
    for (const [i, d] of plan.deltas.entries()) {
      if (plan.holdAt.includes(i)) await new Promise((r) => waiting.push(r));
      send(d);
      await new Promise((r) => setTimeout(r, 20));
    }
    res.write("data: [DONE]\n\n");
    res.end();
  });
  return Object.assign(peer, {
    plans,
    requests,
    release() {
      for (const r of waiting.splice(0)) r();
    },
    /** How many streams wait for `release()`. */
    held: () => waiting.length,
  });
}
