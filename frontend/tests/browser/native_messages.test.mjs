// Texts the native side writes, shown in each interface language: a re-recognition against a
// loopback remote service that holds its answer (the native progress line), then fails (the
// native error, with the service's reason nested inside). The native texts reach the page as
// written; the page shows them through its table.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { frontendDir, hostBinary, launchChromium, startHost } from "./host.mjs";
import { finishOnboarding, invoke, sharedTab, shot, until } from "./pagekit.mjs";
import { drain, json, listen } from "./loopback.mjs";

/** One record's texts by key, read from its source (values are JSON string literals). */
function record(file) {
  const texts = new Map();
  const source = readFileSync(path.join(frontendDir, "lib/i18n/texts", file), "utf8");
  for (const m of source.matchAll(/^ {2}([A-Za-z0-9]+): ("(?:[^"\\]|\\.)*"),$/gm)) texts.set(m[1], JSON.parse(m[2]));
  return texts;
}

const RECORDS = { en: record("en.ts"), zh: record("zh.ts"), "zh-Hant": record("zh-Hant.ts"), ko: record("ko.ts"), ja: record("ja.ts") };
const stored = (code) => ({ "quorumlane-language": JSON.stringify({ state: { language: code }, version: 0 }) });
/** The fixed pieces of a text, around its placeholders. */
const pieces = (text) => text.split(/\{[a-z]+\}/i).map((p) => p.trim()).filter((p) => p !== "");
const han = /\p{Script=Han}/u;

const SPEECH = path.resolve(path.dirname(hostBinary()), "../resources/example_audio_en.wav");

let host;
let browser;
let dataDir;
let remote;
let tab;

/** A remote service whose file recognition waits while `hold` is set, then answers 503 "busy". */
async function startBusyRemote() {
  const state = { hold: false, held: [], uploads: 0 };
  const peer = await listen(async (req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/health") return json(res, 200, { status: "ok" });
    if (url.pathname === "/v1/models") {
      return json(res, 200, [{ id: "file-asr", kind: "asr", mode: "file", display_name: "File ASR", price: 0, price_unit: "second", language_codes: ["en"] }]);
    }
    if (url.pathname === "/v1/audio/transcriptions" && req.method === "POST") {
      await drain(req);
      state.uploads++;
      if (state.hold) await new Promise((r) => state.held.push(r));
      res.writeHead(503, { "content-type": "text/plain" });
      return res.end("busy");
    }
    json(res, 404, { error: { message: "not found" } });
  });
  return Object.assign(peer, {
    state,
    release() {
      state.hold = false;
      for (const r of state.held.splice(0)) r();
    },
  });
}

before(async () => {
  dataDir = mkdtempSync(path.join(tmpdir(), "ql-native-messages-"));
  remote = await startBusyRemote();
  mkdirSync(path.join(dataDir, ".config", "quorumlane"), { recursive: true });
  writeFileSync(path.join(dataDir, ".config", "quorumlane", "remote_asr_config.json"), JSON.stringify({ endpoint: remote.url, model: "" }));
  [host, browser] = await Promise.all([startHost({ dataDir }), launchChromium()]);
  tab = await sharedTab(browser, host);
  await finishOnboarding(browser, host, tab);
  const probe = await tab.bridge();
  await invoke(probe.page, "set_remote_enabled", { enabled: true });

  const folder = path.join(dataDir, "meetings", "imported");
  mkdirSync(folder, { recursive: true });
  const input = existsSync(SPEECH) ? ["-i", SPEECH, "-t", "3"] : ["-f", "lavfi", "-i", "sine=frequency=440:duration=3"];
  execFileSync("ffmpeg", ["-v", "error", ...input, "-ar", "16000", "-ac", "1", "-y", path.join(folder, "audio.wav")]);
  const db = path.join(dataDir, ".local", "share", "com.quorumlane.app", "meeting_minutes.sqlite");
  execFileSync("sqlite3", [db], {
    input: `PRAGMA busy_timeout=5000;
INSERT INTO recordings (id,title,created_at,updated_at,duration_ms,folder_path,source,asr_engine,status)
VALUES ('r-import','Imported call','2026-05-03T09:00:00Z','2026-05-03T09:00:00Z',3000,'${folder.replace(/'/g, "''")}','import',NULL,'pending');`,
  });
});

after(async () => {
  remote?.release();
  await browser?.close();
  await host?.stop();
  await remote?.close();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

describe("native messages", () => {
  for (const code of Object.keys(RECORDS)) {
    it(`shows the re-recognition's progress line and failure in ${code}`, async () => {
      const r = RECORDS[code];
      remote.state.hold = true;
      const uploads = remote.state.uploads;
      const { page, context, errors } = await tab.open("/history/", { storage: stored(code) });
      await page.locator('[data-testid="recording-row"][data-id="r-import"]').click();
      await page.getByTestId("offline-start").click();
      const dialog = page.getByTestId("offline-model-dialog");
      await dialog.waitFor();
      await dialog.getByText("File ASR").first().click().catch(() => {});
      await until(() => dialog.getByTestId("offline-confirm").isEnabled(), Boolean);
      await dialog.getByTestId("offline-confirm").click();

      // The heartbeat while the service holds the part: "云端识别中（第 1/1 段 · 已等待 Ns）" as written.
      await until(() => remote.state.uploads, (n) => n > uploads, 30000);
      const progress = page.getByTestId("offline-message");
      const wanted = [...pieces(r.get("natChunkWaiting")), r.get("natCloudRecognizing")];
      const line = await until(() => progress.textContent().catch(() => ""), (t) => wanted.every((p) => t.includes(p)), 20000);
      assert.ok(wanted.every((p) => line.includes(p)), `${code} progress: ${line}`);
      assert.match(line, /1\/1/);
      if (code === "en" || code === "ko") assert.doesNotMatch(line, han, line);
      await shot(page, `native-progress-${code}`);

      // Both attempts answer 503: the error names every layer in this language, the reason as sent.
      remote.release();
      const layers = ["histRetranscribeFailed", "natAllChunksFailed", "natChunkFailed", "natEngineFailed", "natRemoteAsrHttp"].flatMap((k) => pieces(r.get(k)));
      const toast = page.locator("[data-sonner-toast]").filter({ hasText: pieces(r.get("histRetranscribeFailed"))[0] }).last();
      await toast.waitFor({ timeout: 40000 });
      const text = await toast.textContent();
      for (const p of layers) assert.ok(text.includes(p), `${code} error lacks "${p}": ${text}`);
      assert.match(text, /503 Service Unavailable\): busy/);
      if (code === "en" || code === "ko") assert.doesNotMatch(text, han, text);
      // Simplified Chinese shows the native side's own words, the English engine wrapper aside.
      if (code === "zh") assert.match(text, /离线识别未取得任何结果（1 段音频全部失败）：第 1\/1 段: 识别引擎失败：远程 ASR 错误 \(HTTP 503/);
      await shot(page, `native-error-${code}`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
