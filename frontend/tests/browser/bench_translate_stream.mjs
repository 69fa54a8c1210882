// ms until the translate page shows the last of 5,000 streamed deltas, against the host's own
// time to emit them. The translation runs through a chat service that holds its stream open, so
// the page accepts the deltas the host emits under the request's id.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launchChromium, startHost } from "./host.mjs";
import { finishOnboarding, invoke, openPage, sent, until } from "./pagekit.mjs";
import { startStreamingChat } from "./peers_speech.mjs";

const DELTAS = 5000;

const dataDir = mkdtempSync(path.join(tmpdir(), "ql-bench-translate-"));
const chat = await startStreamingChat();
const host = await startHost({ dataDir });
const browser = await launchChromium();
try {
  await finishOnboarding(browser, host);
  // Notes when the message text holding the last delta reaches the page, before the bridge
  // parses it: the part of the time that is transport. The recording bridge reads a message's
  // text more than once; each message counts once.
  const { page } = await openPage(browser, host, "/translate/", {
    beforeGoto: (p) => p.addInitScript(() => {
      const data = Object.getOwnPropertyDescriptor(MessageEvent.prototype, "data");
      const counted = new WeakSet();
      window.__messages = 0;
      Object.defineProperty(MessageEvent.prototype, "data", {
        configurable: true,
        get() {
          const value = data.get.call(this);
          if (typeof value === "string" && !counted.has(this) && value.includes("translate-text-stream")) {
            counted.add(this);
            window.__messages++;
            if (window.__lastArrivedAt === undefined && value.includes("<last>")) window.__lastArrivedAt = Date.now();
          }
          return value;
        },
      });
    }),
  });
  await invoke(page, "summary_save_config", { config: { protocol: "openai", endpoint: `${chat.url}/v1`, apiKey: "", model: "m" } });
  await invoke(page, "set_translation_engine", { engine: "custom-api" });
  await page.reload();
  await page.getByTestId("engine-button").getByText("Custom API").waitFor();
  chat.plans.push({ deltas: ["start ", "end"], holdAt: [1] });
  await page.getByLabel(/Enter Chinese or English/).fill("你好");
  await page.getByRole("button", { name: "Translate", exact: true }).click();
  await until(() => page.getByTestId("output").innerText(), (v) => v.startsWith("start"));
  const [{ requestId }] = await until(() => sent(page, "translate_text"), (v) => v.length > 0);
  await page.evaluate(() => {
    const out = document.querySelector('[data-testid="output"]');
    new MutationObserver(() => {
      if (window.__doneAt === undefined && out.textContent.endsWith("<last>")) window.__doneAt = Date.now();
    }).observe(out, { childList: true, characterData: true, subtree: true });
  });

  const t0 = Date.now();
  const acks = [];
  for (let i = 0; i < DELTAS; i++) {
    acks.push(host.emit("translate-text-stream", { request_id: requestId, delta: i === DELTAS - 1 ? "<last>" : `w${i} ` }));
  }
  await Promise.all(acks);
  const ref = Date.now() - t0;
  const doneAt = await until(() => page.evaluate(() => window.__doneAt), (v) => v !== undefined, 60000);
  if (doneAt === undefined) throw new Error("the last delta never showed");
  const value = doneAt - t0;
  const { arrived, messages } = await page.evaluate(() => ({ arrived: window.__lastArrivedAt, messages: window.__messages }));
  console.log(`BENCH pages.translate_stream_5k_deltas value=${value} unit=ms ref=${ref} ratio=${(value / ref).toFixed(3)} goal=ratio<=1.3 n=${DELTAS}`);
  // Where the time goes: until the last delta reaches the page (host and transport), then
  // until it shows (the page); and how many message texts carried the deltas.
  console.log(`BENCH pages.translate_stream_5k_arrival value=${arrived - t0} unit=ms ref=${ref} ratio=${((arrived - t0) / ref).toFixed(3)} goal=none n=${DELTAS}`);
  console.log(`BENCH pages.translate_stream_5k_page_ms value=${doneAt - arrived} unit=ms goal=none n=${DELTAS}`);
  console.log(`BENCH pages.translate_stream_5k_messages value=${messages} unit=count goal=none n=${DELTAS}`);
  chat.release();
} finally {
  chat.release();
  await browser.close();
  await host.stop();
  await chat.close();
  rmSync(dataDir, { recursive: true, force: true });
}
