// The main window's pages in Chromium against the test host's real commands and events.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bridgeInitScript, bridgeUrl, launchChromium, startHost } from "./host.mjs";

let host;
let browser;

before(async () => {
  host = await startHost();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

async function openPage(path = "/", { storage = {} } = {}) {
  const context = await browser.newContext({ locale: "en-US" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript({ content: bridgeInitScript(bridgeUrl(host)) });
  await page.addInitScript((entries) => {
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, storage);
  const response = await page.goto(host.origin + path);
  return { page, context, response, errors };
}

describe("main window pages", () => {
  it("renders English HTML, then the stored language", async () => {
    const { page, context, response, errors } = await openPage("/", { storage: { "quorumlane-language": '{"state":{"language":"zh"},"version":0}' } });
    const html = await response.text();
    assert.match(html, /Transcribe/);
    assert.match(html, /lang="zh-CN"/);
    await page.getByRole("link", { name: "实时转录" }).waitFor();
    await page.getByText("暂无转录内容").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("follows a recording: live lines, the status pill, then the history after the stop", async () => {
    const { page, context, errors } = await openPage("/");
    await page.getByText("No transcripts yet").waitFor();
    // The frame's status sync and pump subscribe as soon as the frame is shown.
    await page.waitForFunction(() => document.querySelector('[data-testid="main-button"]') !== null);
    await page.waitForTimeout(300);
    await host.emit("recording-started", null);
    await page.getByTestId("live-pill").waitFor();
    await page.getByRole("button", { name: "Stop Recording" }).waitFor();
    await page.waitForTimeout(300);
    await host.emit("transcript-update", { text: "Hello", sequence_id: 1, is_partial: false, audio_start_time: 65.7, audio_end_time: 66, duration: 0.3, paragraph_id: "A" });
    await host.emit("transcript-update", { text: "world", sequence_id: 2, is_partial: false, audio_start_time: 66, audio_end_time: 67, duration: 1, paragraph_id: "A" });
    await host.emit("transcript-update", { text: "alone", sequence_id: 3, is_partial: false, audio_start_time: 65.7, audio_end_time: 67, duration: 1.3 });
    await page.getByText("alone").waitFor();
    assert.equal(await page.getByTestId("paragraph").count(), 1);
    assert.equal(await page.getByTestId("line").count(), 3);
    assert.ok(await page.getByText("01:05").isVisible());
    await host.emit("recording-stopped", { folder_path: "", meeting_name: "M" });
    await page.waitForURL(/\/history\/$/, { timeout: 5000 });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the setup dialog opens with the microphone muted by default and cannot start without a model", async () => {
    const { page, context, errors } = await openPage("/");
    await page.getByRole("button", { name: "Start Recording" }).click();
    const dialog = page.getByTestId("setup-dialog");
    await dialog.getByText("Before You Start Recording").waitFor();
    assert.equal(await dialog.getByTestId("setup-start").isDisabled(), true);
    await dialog.getByRole("tab", { name: "Audio Path" }).click();
    assert.equal(await dialog.getByLabel("Mute microphone when recording starts").isChecked(), true);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
