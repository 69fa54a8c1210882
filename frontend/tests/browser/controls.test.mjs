// The recording controls outside the Transcribe page's own buttons: the tray's start and update
// check (as the tray runs them in the main window), the sound settings button and the status
// bar's pill, in every interface language.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { frontendDir, launchChromium, startHost } from "./host.mjs";
import { caughtUp, finishOnboarding, sent, settled, sharedTab, until } from "./pagekit.mjs";

/** One record's texts by key, read from its source (values are JSON string literals). */
function record(file) {
  const texts = new Map();
  const source = readFileSync(path.join(frontendDir, "lib/i18n/texts", file), "utf8");
  for (const m of source.matchAll(/^ {2}([A-Za-z0-9]+): ("(?:[^"\\]|\\.)*"),$/gm)) texts.set(m[1], JSON.parse(m[2]));
  return texts;
}
const LANGUAGES = { en: record("en.ts"), zh: record("zh.ts"), "zh-Hant": record("zh-Hant.ts"), ja: record("ja.ts"), ko: record("ko.ts") };
const stored = (code) => ({ "quorumlane-language": JSON.stringify({ state: { language: code }, version: 0 }) });

// What the tray runs in the main window for "Start Recording".
const TRAY_START = ["sessionStorage.setItem('autoStartRecording', 'true')", "window.location.assign('/')"];
const TRAY_CHECK = "window.dispatchEvent(new CustomEvent('check-updates-from-tray'))";

let host;
let browser;
let dataDir;
let tab;

before(async () => {
  dataDir = mkdtempSync(path.join(tmpdir(), "ql-controls-"));
  // A desktop without a sound settings program or mixer: none is on the host's search path.
  const noPrograms = path.join(dataDir, "bin");
  mkdirSync(noPrograms);
  [host, browser] = await Promise.all([startHost({ dataDir, env: { PATH: noPrograms } }), launchChromium()]);
  tab = await sharedTab(browser, host);
  await finishOnboarding(browser, host, tab);
});

after(async () => {
  await browser?.close();
  await host?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

describe("recording controls", () => {
  it("the tray's Start Recording starts the page's start once, and says why it could not start", async () => {
    const { page, context, errors } = await tab.open("/history/");
    await settled(page);
    for (const script of TRAY_START) await page.evaluate(script);
    await page.waitForURL((u) => u.pathname === "/");
    // No model is installed here: the start the tray asked for fails, and says so.
    const toast = page.locator("[data-sonner-toast]").filter({ hasText: "Failed to start recording" });
    await toast.getByText(/^Model '[a-z0-9-]+' not found at .* Download it first\.$/).waitFor({ timeout: 20000 });
    const loads = await sent(page, "sherpa_onnx_load_model");
    assert.equal(loads.length, 1);
    assert.equal(await page.evaluate(() => sessionStorage.getItem("autoStartRecording")), null);
    await page.getByRole("button", { name: "Start Recording" }).waitFor();
    // The key was taken: a reload of the page starts nothing.
    await page.reload();
    await page.waitForFunction(() => document.querySelector('[data-testid="main-button"]') !== null);
    await settled(page);
    assert.deepEqual(await sent(page, "sherpa_onnx_load_model"), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the tray's Check for Updates opens the about tab and checks, there or from another page", async () => {
    const { page, context, errors } = await tab.open("/history/");
    await settled(page);
    await page.evaluate(TRAY_CHECK);
    await page.waitForURL((u) => u.pathname === "/settings/" && u.search === "?tab=about");
    const row = page.getByTestId("update-row");
    // This build names no update feed: the check fails and says so.
    await row.getByText(/^Check failed/).waitFor();
    assert.equal((await sent(page, "plugin:updater|check")).length, 1);
    await page.getByRole("tab", { name: "Models" }).click();
    await row.waitFor({ state: "detached" });
    await page.evaluate(TRAY_CHECK);
    await row.getByText(/^Check failed/).waitFor();
    assert.equal((await until(() => sent(page, "plugin:updater|check"), (s) => s.length === 2)).length, 2);
    await caughtUp(page);
    assert.equal((await sent(page, "plugin:updater|check")).length, 2);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("Open system sound settings with no program to open says so", async () => {
    for (const [code, t] of Object.entries(LANGUAGES)) {
      const { page, context, errors } = await tab.open("/settings/?tab=audio", { storage: stored(code) });
      await page.getByRole("button", { name: t.get("setOpenSoundSettings") }).click();
      const toast = page.locator("[data-sonner-toast]").filter({ hasText: t.get("setOpenSoundSettingsFailed") });
      await toast.getByText(t.get("natFailedWith").replace("{error}", t.get("natNoSoundSettings")), { exact: true }).waitFor();
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  it("the no-sound warning names a muted microphone", async () => {
    for (const [code, t] of Object.entries(LANGUAGES)) {
      const { page, context, errors } = await tab.open("/", { storage: stored(code) });
      await page.waitForFunction(() => document.querySelector('[data-testid="main-button"]') !== null);
      await settled(page);
      await host.emit("recording-started", null);
      await host.emit("mic-mute-changed", { muted: true });
      await page.getByText(t.get("recMicMutedHint")).first().waitFor();
      // Silence on both sources until the watchdog's window has passed.
      const toast = page.locator("[data-sonner-toast]").filter({ hasText: t.get("recNoSoundMicMuted") });
      const silent = { device_name: "mic", device_type: "input", rms_level: 0, peak_level: 0, is_active: false, spectrum: [], samples: [] };
      const end = Date.now() + 30000;
      for (let i = 1; (await toast.count()) === 0 && Date.now() < end; i++) {
        await host.emit("audio-levels", { timestamp: i, levels: [silent, { ...silent, device_name: "out", device_type: "output" }] });
        await caughtUp(page);
      }
      await toast.waitFor({ timeout: 1000 });
      assert.equal(await page.getByText(t.get("recNoSoundDetected")).count(), 0);
      await host.emit("recording-stopped", {});
      await page.getByRole("button", { name: t.get("recStart") }).waitFor();
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  it("the status bar says paused, recognition stopped and saving; Pause and Mute rest while saving", async () => {
    for (const [code, t] of Object.entries(LANGUAGES)) {
      const { page, context, errors } = await tab.open("/", { storage: stored(code) });
      await page.waitForFunction(() => document.querySelector('[data-testid="main-button"]') !== null);
      await settled(page);
      await host.emit("recording-started", null);
      const pill = page.getByTestId("live-pill");
      await pill.getByText(t.get("recLiveTranscribing")).waitFor();
      await host.emit("recording-paused", null);
      await pill.getByText(t.get("recPaused"), { exact: true }).waitFor();
      await host.emit("recording-resumed", null);
      await pill.getByText(t.get("recLiveTranscribing")).waitFor();
      // Recognition ended by itself while the recording goes on.
      await host.emit("transcription-status", { running: false, reason: "ended" });
      await page.locator("footer").getByText(t.get("recAsrStopped")).waitFor();
      assert.equal(await pill.count(), 0);
      await host.emit("transcription-status", { running: true, reason: "" });
      await pill.getByText(t.get("recLiveTranscribing")).waitFor();

      // The stop under way: the native side answers once the saving is done.
      await page.evaluate(() => { window.__holdCommands = ["stop_recording"]; });
      await page.getByRole("button", { name: t.get("recStop") }).click();
      await host.emit("recording-shutdown-progress", { stage: "saving", progress: 40 });
      await page.getByRole("button", { name: `${t.get("recStopSaving")} 40%` }).waitFor();
      await pill.getByText(t.get("recStopSaving")).waitFor();
      const muted = await page.evaluate(() => document.body.innerText);
      for (const name of [t.get("recPause"), muted.includes(t.get("recMuted")) ? t.get("recMuted") : t.get("recMute")]) {
        assert.equal(await page.getByRole("button", { name, exact: true }).isDisabled(), true, `${code} ${name}`);
      }
      await host.emit("recording-stopped", {});
      await page.getByRole("button", { name: t.get("recStart") }).waitFor();
      await caughtUp(page);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });
});
