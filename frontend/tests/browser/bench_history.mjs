// Page figures of the history page: how soon 10,000 (and 100,000) seeded recordings show their
// first rows once the list's answer reaches the page, and what each frame costs while the list
// scrolls to its end (against the same figures for 1,000), and how long the last of 4,096
// streamed summary tokens takes to render (against the moment the page hears it from the host).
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
  // Notes when the answer to the list call reaches the page, before the bridge parses it.
  await p.addInitScript(() => {
    const Base = window.WebSocket;
    window.WebSocket = class extends Base {
      constructor(...args) {
        super(...args);
        let listId = null;
        const send = this.send.bind(this);
        this.send = (text) => {
          const m = /^\{"id":(\d+),"cmd":"api_get_recordings"/.exec(String(text));
          if (m) listId = Number(m[1]);
          send(text);
        };
        this.addEventListener("message", (e) => {
          if (listId !== null && String(e.data).startsWith(`{"id":${listId},`)) window.__listAnswerAt = performance.now();
        });
      }
    };
  });
  await p.addInitScript({ content: bridgeInitScript(bridgeUrl(host)) });
  return { p, context };
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const p95 = (v) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(v.length * 0.95))];

/**
 * For a list of `count` recordings (median of three page loads): ms from the list's answer
 * reaching the page until its first rows are painted, and the cost of each frame while the list
 * scrolls to its end in SCROLL_STEPS jumps (from the scroll event to the end of that frame's
 * work: render, style, layout, paint), median and 95th percentile.
 */
async function listFigures(count) {
  const shown = [];
  const frames = [];
  for (let run = 0; run < 3; run++) {
    const { p, context } = await page();
    await p.goto(host.origin + "/history/");
    const at = await p.evaluate((n) => new Promise((resolve) => {
      const check = () => {
        const list = document.querySelector('[data-testid="recording-list"]');
        const ready = list && list.textContent.includes(`${n} recordings`) && document.querySelector('[data-testid="recording-row"]');
        if (ready && window.__listAnswerAt !== undefined) resolve(performance.now() - window.__listAnswerAt);
        else requestAnimationFrame(check);
      };
      check();
    }), count);
    shown.push(at);
    if (run === 0) {
      const costs = await p.evaluate(async ({ n, steps }) => {
        const rows = document.querySelector('[data-testid="recording-rows"]');
        const out = [];
        for (let i = 1; i <= steps; i++) {
          const target = Math.round(((rows.scrollHeight - rows.clientHeight) * i) / steps);
          out.push(await new Promise((resolve) => {
            let start = 0;
            document.addEventListener("scroll", () => { start = performance.now(); }, { capture: true, once: true });
            rows.scrollTop = target;
            requestAnimationFrame(() => {
              const done = new MessageChannel();
              done.port1.onmessage = () => resolve(performance.now() - start);
              done.port2.postMessage(0);
            });
          }));
        }
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const last = [...document.querySelectorAll('[data-testid="recording-row"]')].at(-1);
        if (!last || last.getAttribute("data-id") !== "b0") throw new Error(`the end of the list did not show (${last?.getAttribute("data-id")})`);
        return out;
      }, { n: count, steps: SCROLL_STEPS });
      frames.push(...costs);
    }
    await context.close();
  }
  return { shown: median(shown), frame: median(frames), frame95: p95(frames) };
}

const SCROLL_STEPS = 200;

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
  const ref = await listFigures(1000);
  seedRows(1000, 10000);
  const big = await listFigures(10000);
  const line = (name, value, refValue, goal, n) =>
    console.log(`BENCH ${name} value=${value.toFixed(1)} unit=ms ref=${refValue.toFixed(1)} ratio=${(value / Math.max(refValue, 0.1)).toFixed(2)} goal=${goal} n=${n}`);
  line("pages.history_10k_rows", big.shown, ref.shown, "<=500", 10000);
  line("pages.history_10k_scroll_frame", big.frame, ref.frame, "<=16", 10000);
  line("pages.history_10k_scroll_frame_p95", big.frame95, ref.frame95, "<=16", 10000);
  seedRows(10000, 100000);
  const huge = await listFigures(100000);
  line("pages.history_100k_rows", huge.shown, ref.shown, "none", 100000);
  line("pages.history_100k_scroll_frame", huge.frame, ref.frame, "none", 100000);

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
