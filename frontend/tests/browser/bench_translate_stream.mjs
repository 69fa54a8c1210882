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
  const { page } = await openPage(browser, host, "/translate/");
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
  console.log(`BENCH pages.translate_stream_5k_deltas value=${value} unit=ms ref=${ref} ratio=${(value / ref).toFixed(3)} goal=ratio<=1.3 n=${DELTAS}`);
  chat.release();
} finally {
  chat.release();
  await browser.close();
  await host.stop();
  await chat.close();
  rmSync(dataDir, { recursive: true, force: true });
}
