// Page figures of the history page: how long 10,000 seeded recordings take to show (against
// 1,000), and how long the last of 4,096 streamed summary tokens takes to render (against the
// moment the page hears it from the host).
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { bridgeInitScript, bridgeUrl, launchChromium, startHost } from "./host.mjs";
import { startStreamingChat } from "./peers_history.mjs";

const TOKENS = 4096;
const dataDir = mkdtempSync(path.join(tmpdir(), "ql-bench-history-"));
const db = path.join(dataDir, ".local", "share", "com.quorumlane.app", "meeting_minutes.sqlite");
const chat = await startStreamingChat();
const host = await startHost({ dataDir });
const browser = await launchChromium();

function seedRows(from, to) {
  const rows = [];
  for (let i = from; i < to; i++) {
    const t = new Date(Date.UTC(2026, 0, 1) + i * 60000).toISOString();
    rows.push(`('b${i}','Recording ${i}','${t}','${t}',60000,NULL,'realtime',NULL,'completed')`);
  }
  execFileSync("sqlite3", [db], { input: `PRAGMA busy_timeout=5000;BEGIN;INSERT INTO recordings (id,title,created_at,updated_at,duration_ms,folder_path,source,asr_engine,status) VALUES ${rows.join(",")};COMMIT;` });
}

async function page() {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
  const p = await context.newPage();
  await p.addInitScript({ content: bridgeInitScript(bridgeUrl(host)) });
  return { p, context };
}

/** Milliseconds from navigation until `count` rows are in the document (median of three). */
async function listTime(count) {
  const times = [];
  for (let run = 0; run < 3; run++) {
    const { p, context } = await page();
    await p.goto(host.origin + "/history/");
    const at = await p.evaluate((n) => new Promise((resolve) => {
      const check = () => (document.querySelectorAll('[data-testid="recording-row"]').length === n ? resolve(performance.now()) : requestAnimationFrame(check));
      check();
    }), count);
    times.push(at);
    await context.close();
  }
  return times.sort((a, b) => a - b)[1];
}

try {
  // Onboarding done, so no welcome dialog covers the page.
  {
    const { p, context } = await page();
    await p.goto(host.origin + "/404.html");
    const info = await p.evaluate(() => window.__QL_INTERNALS__.invoke("get_build_info", {}));
    for (const [key, value] of [["onboarding.completed", "true"], ["welcome.disabled", "true"], ["welcome.seen_build", String(info.exeModifiedUnix)]])
      await p.evaluate(([k, v]) => window.__QL_INTERNALS__.invoke("api_save_setting", { key: k, value: v }), [key, value]);
    await p.evaluate((c) => window.__QL_INTERNALS__.invoke("summary_save_config", { config: c }), { protocol: "openai", endpoint: chat.url, apiKey: "", model: "bench" });
    await context.close();
  }
  seedRows(0, 1000);
  const ref = await listTime(1000);
  seedRows(1000, 10000);
  const value = await listTime(10000);
  console.log(`BENCH pages.history_10k_rows value=${value.toFixed(1)} unit=ms ref=${ref.toFixed(1)} ratio=${(value / ref).toFixed(2)} goal=<=800 n=10000`);

  // One recording with a transcript, then a summary of 4,096 streamed tokens.
  const folder = path.join(dataDir, "meeting");
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, "metadata.json"), "{}");
  execFileSync("sqlite3", [db], { input: `PRAGMA busy_timeout=5000;DELETE FROM recordings;INSERT INTO recordings (id,title,created_at,updated_at,duration_ms,folder_path,source,status) VALUES ('s1','Stream','2026-01-01T00:00:00Z','2026-01-01T00:00:00Z',1000,'${folder}','realtime','completed');INSERT INTO transcript_segments (id,recording_id,text,start_ms,source,created_at) VALUES ('s1::0','s1','hello',0,'realtime','2026-01-01T00:00:00Z');` });
  chat.state.script = Array.from({ length: TOKENS }, (_, i) => ({ content: i === TOKENS - 1 ? " LASTTOKEN" : ` w${i % 50}` }));
  const { p, context } = await page();
  await p.goto(host.origin + "/history/");
  await p.getByTestId("recording-row").first().click();
  await p.getByTestId("summary-button").click();
  await p.getByRole("tab", { name: "API" }).click();
  // The page's own listener notes when the host's last token arrives.
  await p.evaluate(async () => {
    const shell = window.__QL_INTERNALS__;
    window.__arrivals = { first: 0, last: 0 };
    const handler = shell.transformCallback((record) => {
      if (record.payload?.kind !== "token") return;
      const now = performance.now();
      if (!window.__arrivals.first) window.__arrivals.first = now;
      if (String(record.payload.text).includes("LASTTOKEN")) window.__arrivals.last = now;
    });
    await shell.invoke("plugin:event|listen", { event: "summary-stream", target: { kind: "Any" }, handler });
  });
  await p.getByTestId("summary-generate").click();
  const rendered = await p.evaluate(() => new Promise((resolve) => {
    const check = () => {
      const body = document.querySelector('[data-testid="summary-body"]');
      if (body && body.textContent.includes("LASTTOKEN")) resolve(performance.now());
      else requestAnimationFrame(check);
    };
    check();
  }));
  const arrivals = await p.evaluate(() => window.__arrivals);
  await context.close();
  const emitMs = arrivals.last - arrivals.first;
  const renderMs = rendered - arrivals.first;
  console.log(`BENCH pages.summary_stream_4k_tokens value=${renderMs.toFixed(1)} unit=ms ref=${emitMs.toFixed(1)} ratio=${(renderMs / Math.max(emitMs, 1)).toFixed(2)} goal=ratio<=1.3 n=${TOKENS}`);
} finally {
  await browser.close();
  await host.stop();
  await chat.close();
  rmSync(dataDir, { recursive: true, force: true });
}
