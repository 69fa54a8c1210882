// Loopback peers of the page tests: the remote service, an OpenAI-compatible chat service and
// a model mirror. Each is a plain HTTP server on 127.0.0.1 speaking the real peer's protocol.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { json, listen, readBody } from "./loopback.mjs";

/**
 * The remote service. `replies` maps a path under "/v1" (or "/health") to the JSON answer;
 * a missing entry answers 404. Posted feedback bodies are kept in `feedback`. With
 * `refuseCredential` every "/v1" route answers 401, as a service does for a revoked credential;
 * "/health" needs none.
 */
export async function startRemoteService(replies = {}) {
  // failing: {path: status} answered with that status and the service's own error body.
  // auth: the Authorization header of each request but the health route's, in order.
  const state = { replies: { ...replies }, failing: {}, feedback: [], auth: [], healthy: true, refuseCredential: false };
  const peer = await listen(async (req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname !== "/health") state.auth.push(req.headers.authorization ?? null);
    if (url.pathname === "/health") return state.healthy ? json(res, 200, { status: "ok" }) : json(res, 503, { status: "down" });
    if (state.refuseCredential) return json(res, 401, { error: { message: "invalid credential" } });
    if (url.pathname === "/v1/feedback" && req.method === "POST") {
      state.feedback.push(JSON.parse(await readBody(req)));
      return json(res, 200, { ok: true });
    }
    const key = url.pathname.replace(/^\/v1/, "");
    if (key in state.failing) return json(res, state.failing[key], { error: { message: "internal error" } });
    if (key in state.replies) return json(res, 200, state.replies[key]);
    json(res, 404, { error: { message: "not found" } });
  });
  return Object.assign(peer, { state });
}

/** An OpenAI-compatible chat service: "/v1/models" lists `models`; requests need the key when one is given. */
export async function startChatService(models, key = null) {
  const seen = [];
  const peer = await listen((req, res) => {
    seen.push({ path: req.url, auth: req.headers.authorization ?? null });
    if (key && req.headers.authorization !== `Bearer ${key}`) return json(res, 401, { error: { message: "bad key" } });
    if (req.url === "/v1/models") return json(res, 200, { object: "list", data: models.map((id) => ({ id, object: "model" })) });
    json(res, 404, { error: { message: "not found" } });
  });
  return Object.assign(peer, { seen });
}

/**
 * A model mirror serving `archives` ({file name: bytes}) for every path that ends in a name.
 * It sends the first half, then holds the rest until `release()`, so a test sees the job run.
 */
export async function startMirror(archives) {
  let waiting = [];
  const peer = await listen(async (req, res) => {
    const name = Object.keys(archives).find((n) => req.url.endsWith(n));
    if (!name) return json(res, 404, {});
    const archive = archives[name];
    const half = Math.floor(archive.length / 2);
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": archive.length });
    res.write(archive.subarray(0, half));
    await new Promise((r) => waiting.push(r));
    res.end(archive.subarray(half));
  });
  return Object.assign(peer, {
    /** Lets every held download finish. */
    release() {
      for (const r of waiting.splice(0)) r();
    },
    get held() {
      return waiting.length;
    },
  });
}

/** A .tar.bz2 holding `files` ({relative path: content}) under `dir`. */
export function makeArchive(dir, files) {
  const work = mkdtempSync(path.join(tmpdir(), "ql-archive-"));
  try {
    for (const [rel, content] of Object.entries(files)) {
      const full = path.join(work, dir, rel);
      mkdirSync(path.dirname(full), { recursive: true });
      writeFileSync(full, content);
    }
    const out = path.join(work, "model.tar.bz2");
    execFileSync("tar", ["-cjf", out, "-C", work, dir]);
    return readFileSync(out);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
