// Texts the native side writes, shown in each interface language: a re-recognition against a
// loopback remote service that holds its answer (the native progress line), then fails (the
// native error, with the service's reason nested inside), and a start that the service refuses
// (an error composed of four messages, each with its key). The native texts reach the page as
// written; the page shows them by their keys where they came with keys, else through its table.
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

/**
 * A remote service whose file recognition waits while `hold` is set, then answers 503 "busy". Its
 * model list is public; its streaming socket wants a credential it accepts, and refuses the
 * upgrade with 401 as a service does for a credential it does not know.
 */
async function startBusyRemote() {
  const state = { hold: false, held: [], uploads: 0 };
  const peer = await listen(async (req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/health") return json(res, 200, { status: "ok" });
    if (url.pathname === "/v1/models") {
      return json(res, 200, [
        { id: "file-asr", kind: "asr", mode: "file", display_name: "File ASR", price: 0, price_unit: "second", language_codes: ["en"] },
        { id: "live-asr-realtime", kind: "asr", mode: "streaming", display_name: "Live ASR", price: 0, price_unit: "second", language_codes: ["en"] },
      ]);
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
  peer.server.on("upgrade", (req, socket) => {
    state.upgrades = (state.upgrades ?? 0) + 1;
    const body = JSON.stringify({ error: { message: "invalid credential" } });
    socket.end(`HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`);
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

/** A text with its placeholders filled, each value put in as it is. */
const filled = (text, values) => Object.entries(values).reduce((out, [name, value]) => out.replace(`{${name}}`, () => value), text);

describe("a composed native error", () => {
  for (const code of Object.keys(RECORDS)) {
    it(`shows a start the service refuses whole in ${code}`, async () => {
      const r = RECORDS[code];
      const upgrades = remote.state.upgrades ?? 0;
      const { page, context, errors } = await tab.open("/", { storage: stored(code) });
      await page.getByRole("button", { name: r.get("recStart") }).first().click();
      const dialog = page.getByTestId("setup-dialog");
      await dialog.waitFor();
      await dialog.getByText("Live ASR").first().waitFor();
      await until(() => dialog.getByTestId("setup-start").isEnabled(), Boolean);
      await dialog.getByTestId("setup-start").click();

      // "Failed to start recording: 远程流式识别通道不可用：WebSocket 连接失败: 鉴权失败：…（HTTP 401 Unauthorized）"
      // as the native side writes it, each of its four layers in this language.
      const refused = filled(r.get("natCredentialRefusedHttp"), { status: "401 Unauthorized" });
      const wanted = filled(r.get("natStartFailed"), {
        error: filled(r.get("natStreamingUnavailable"), { error: filled(r.get("natWsConnectFailed"), { error: refused }) }),
      });
      const toast = page.locator("[data-sonner-toast]").filter({ hasText: r.get("recStartFailed") }).last();
      await toast.waitFor({ timeout: 20000 });
      const description = await toast.locator("[data-description]").textContent();
      assert.equal(description, wanted);
      assert.ok((remote.state.upgrades ?? 0) > upgrades);
      // The page had the keys, not only the text: the native text came with its four keys.
      const native = "Failed to start recording: 远程流式识别通道不可用：WebSocket 连接失败: 鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）（HTTP 401 Unauthorized）";
      const keys = await page.evaluate((text) => {
        const out = [];
        for (let m = window.__QL_INTERNALS__.messageKey(text); m; m = Object.values(m.params).find((p) => typeof p === "object")) out.push(m.key);
        return out;
      }, native);
      assert.deepEqual(keys, ["natStartFailed", "natStreamingUnavailable", "natWsConnectFailed", "natCredentialRefusedHttp"]);
      if (code === "en" || code === "ko") assert.doesNotMatch(description, han, description);
      await shot(page, `native-start-refused-${code}`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
