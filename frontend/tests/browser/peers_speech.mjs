// Loopback peers of the translate and speech pages: the remote service with its model list and
// speech synthesis, and the OpenAI-compatible chat service (peers_chat.mjs) that streams its answer.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { json, listen, readBody } from "./loopback.mjs";
import { startStreamingChat as startChat } from "./peers_chat.mjs";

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
 * force), "/v1/audio/speech" answers the WAV (held while `holdSpeech()` is in force) and keeps
 * each request's JSON body in `speech`.
 */
export async function startSpeechService(models) {
  const wav = soxWav();
  const state = { models, speech: [] };
  let gate = null;
  let speechGate = null;
  const peer = await listen(async (req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/health") return json(res, 200, { status: "ok" });
    if (url.pathname === "/v1/models") {
      if (gate) await gate.promise;
      return json(res, 200, state.models);
    }
    if (url.pathname === "/v1/audio/speech" && req.method === "POST") {
      state.speech.push({ body: JSON.parse(await readBody(req)), auth: req.headers.authorization ?? null });
      if (speechGate) await speechGate.promise;
      res.writeHead(200, { "content-type": "audio/wav", "content-length": wav.length });
      return res.end(wav);
    }
    json(res, 404, { error: { message: "not found" } });
  });
  return Object.assign(peer, {
    state,
    wav,
    /** Answers no speech request (a silent service) until the returned function is called. */
    holdSpeech() {
      let open;
      speechGate = { promise: new Promise((r) => (open = r)) };
      return () => {
        speechGate = null;
        open();
      };
    },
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
 * The chat service of the speech suites: "Bonjour" when no plan is queued, deltas 20 ms apart.
 */
export const startStreamingChat = (model) => startChat({ model, script: ["Bonjour"], gapMs: 20 });
