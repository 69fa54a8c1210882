// The main window's pages in Chromium against the test host's real commands and events, with
// the host's storage in a private data folder.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium, startHost } from "./host.mjs";
import { caughtUp, finishOnboarding, settled, sharedTab, until } from "./pagekit.mjs";
import { startRemoteService } from "./peers.mjs";

let host;
let browser;
let dataDir;
let tab;

before(async () => {
  dataDir = mkdtempSync(path.join(tmpdir(), "ql-pages-"));
  // The two start side by side: each spends part of its start waiting.
  [host, browser] = await Promise.all([startHost({ dataDir }), launchChromium()]);
  tab = await sharedTab(browser, host);
  // The welcome dialog would cover these pages.
  await finishOnboarding(browser, host, tab);
});

after(async () => {
  await browser?.close();
  await host?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

const invoke = (page, cmd, args) => page.evaluate(([c, a]) => window.__QL_INTERNALS__.invoke(c, a), [cmd, args]);

/** A fresh document of the path in the suite's tab; `onSocket` hears its bridge's socket. */
async function openPage(path = "/", { storage = {}, onSocket } = {}) {
  if (onSocket) tab.page.on("websocket", onSocket);
  const opened = await tab.open(path, { storage, viewport: { width: 1280, height: 720 } });
  const close = async () => {
    await opened.context.close();
    if (onSocket) tab.page.off("websocket", onSocket);
  };
  return { ...opened, context: { close } };
}

/**
 * The Transcribe page once its frame shows, with a recording started after `before` has run
 * in it.
 */
async function openRecording(before = async () => {}) {
  const opened = await openPage("/");
  await opened.page.waitForFunction(() => document.querySelector('[data-testid="main-button"]') !== null);
  await settled(opened.page);
  await before(opened.page);
  await host.emit("recording-started", null);
  await opened.page.getByRole("button", { name: "Stop Recording" }).waitFor();
  return opened;
}

describe("main window pages", () => {
  it("renders English HTML, then the stored language", async () => {
    const { page, context, response, errors } = await openPage("/", { storage: { "quorumlane-language": '{"state":{"language":"zh"},"version":0}' } });
    const html = await response.text();
    assert.match(html, /Transcribe/);
    // The static page is English and tagged so; the shown language retags the document.
    assert.match(html, /<html lang="en-US">/);
    await page.getByRole("link", { name: "实时转录" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-CN");
    await page.getByText("暂无转录内容").waitFor();
    // Commands the build does not carry yet fail quietly: defaults, no toast, no error view.
    await settled(page);
    assert.equal(await page.locator("[data-sonner-toast]").count(), 0);
    assert.equal(await page.getByText("页面出现问题").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("loads another page's code only once the pointer comes to its link", async () => {
    const otherRoutes = [];
    const otherRoute = (request) => /^\/(history|translate|tts|settings|account)\//.test(new URL(request.url()).pathname);
    const onRequest = (request) => { if (otherRoute(request)) otherRoutes.push(new URL(request.url()).pathname); };
    tab.page.on("request", onRequest);
    try {
      const { page, context, errors } = await openPage("/");
      await page.getByText("No transcripts yet").waitFor();
      await settled(page);
      await page.waitForLoadState("networkidle");
      assert.deepEqual(otherRoutes, []);
      const history = page.getByRole("link", { name: "History" });
      const fetched = page.waitForRequest((request) => otherRoute(request) && new URL(request.url()).pathname.startsWith("/history/"));
      await history.hover();
      await fetched;
      await history.click();
      await page.waitForURL(/\/history\/$/);
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      tab.page.off("request", onRequest);
    }
  });

  it("follows a recording: live lines, the status pill, then the saved transcript in the history", async () => {
    // The meeting folder the native stop would have written; its metadata gives the duration.
    const folder = path.join(dataDir, "meeting-1");
    mkdirSync(folder);
    writeFileSync(path.join(folder, "metadata.json"), JSON.stringify({ meeting_name: "M", duration_seconds: 2.5 }));
    // The messages the bridge's socket brings the page (a text holds one or a list of them, and
    // a listener's events in a row come as one group of payloads).
    const received = [];
    const { page, context, errors } = await openPage("/", {
      onSocket: (ws) => ws.on("framereceived", ({ payload }) => {
        if (typeof payload !== "string") return;
        for (const m of [JSON.parse(payload)].flat()) {
          if (Array.isArray(m?.payloads)) received.push(...m.payloads.map((p) => ({ callback: m.callback, record: { ...m.record, payload: p } })));
          else received.push(m);
        }
      }),
    });
    assert.deepEqual(await invoke(page, "api_get_recordings", {}), []);
    await page.getByText("No transcripts yet").waitFor();
    // The frame's status sync and pump subscribe as soon as the frame is shown.
    await page.waitForFunction(() => document.querySelector('[data-testid="main-button"]') !== null);
    await settled(page);
    await host.emit("recording-started", null);
    await page.getByTestId("live-pill").waitFor();
    await page.getByRole("button", { name: "Stop Recording" }).waitFor();
    await settled(page);
    await host.emit("transcript-update", { text: "Hello", sequence_id: 1, is_partial: false, audio_start_time: 65.7, audio_end_time: 66, duration: 0.3, paragraph_id: "A" });
    await host.emit("transcript-update", { text: "world", sequence_id: 2, is_partial: false, audio_start_time: 66, audio_end_time: 67, duration: 1, paragraph_id: "A" });
    await host.emit("transcript-update", { text: "alone", sequence_id: 3, is_partial: false, audio_start_time: 65.7, audio_end_time: 67, duration: 1.3 });
    await host.emit("transcript-update", { text: "half", sequence_id: 4, is_partial: true, audio_start_time: 67, audio_end_time: 68, duration: 1 });
    await page.getByText("alone").waitFor();
    assert.equal(await page.getByTestId("paragraph").count(), 1);
    assert.equal(await page.getByTestId("line").count(), 4);
    assert.ok(await page.getByText("01:05").isVisible());

    // Level events reach the page once each, however many parts of it read levels (the bars
    // and spectrum, the silence watchdog). The running level monitor sends its own as well.
    for (let i = 1; i <= 3; i++) {
      await host.emit("audio-levels", { timestamp: -i, levels: [{ device_name: "mic", device_type: "input", rms_level: 0.1, peak_level: 0.1, is_active: true, spectrum: [1, 0], samples: [] }] });
    }
    // A later event marks the end: the socket keeps order, so every level record is in by then.
    await host.emit("transcript-update", { text: "after levels", sequence_id: 5, is_partial: false, audio_start_time: 68, audio_end_time: 69, duration: 1 });
    await page.getByText("after levels").waitFor();
    const levelRecords = received.filter((m) => m.record?.event === "audio-levels");
    assert.deepEqual(levelRecords.filter((m) => m.record.payload.timestamp < 0).map((m) => m.record.payload.timestamp), [-1, -2, -3]);
    assert.equal(new Set(levelRecords.map((m) => m.callback)).size, 1);
    await host.emit("recording-stopped", { folder_path: folder, meeting_name: "M" });
    await page.getByText("Saved to history").waitFor();
    await page.waitForURL(/\/history\/$/, { timeout: 5000 });

    // The page's save reached the real database: one row for the folder, one segment for the
    // paragraph and one for the single line; the partial line is not saved.
    const rows = await invoke(page, "api_get_recordings", {});
    assert.equal(rows.length, 1);
    assert.deepEqual([rows[0].title, rows[0].folder_path], ["M", folder]);
    const detail = await invoke(page, "api_get_recording", { recordingId: rows[0].id });
    assert.equal(detail.duration_ms, 2500);
    assert.deepEqual(detail.segments.map((s) => s.text).sort(), ["Hello world", "after levels", "alone"]);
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
  it("sends no one to download a local model while the remote service recognises", async () => {
    const remote = await startRemoteService({
      "/models": [{ id: "asr-live", kind: "asr", mode: "streaming", display_name: "Live ASR", price: 0.0002, price_unit: "second" }],
    });
    const { page: bridge } = await tab.bridge();
    const enabled = await invoke(bridge, "get_remote_enabled", {});
    const endpoint = (await invoke(bridge, "get_remote_asr_config", {})).customEndpoint;
    const config = await invoke(bridge, "api_get_transcript_config", { authToken: null });
    await invoke(bridge, "set_remote_endpoint", { endpoint: remote.url });
    // The remote streaming model is the chosen one, as the model switch stores it.
    await invoke(bridge, "api_save_transcript_config", { provider: "remote-qwen3-asr", model: "qwen3-asr-remote", apiKey: null, authToken: null, remoteAsrModel: "asr-live" });
    try {
      // No local model is installed here: only the remote switch decides.
      for (const [on, notes] of [[true, 0], [false, 1]]) {
        const { page: b } = await tab.bridge();
        await invoke(b, "set_remote_enabled", { enabled: on });
        const { page, context, errors } = await openPage("/");
        await page.getByRole("button", { name: "Start Recording" }).waitFor();
        await page.waitForFunction(() => (window.__sent ?? []).some((f) => f.cmd === "get_remote_enabled"));
        await settled(page);
        assert.equal(await page.getByTestId("no-model-note").count(), notes, `remote ${on}`);
        if (notes) await page.getByTestId("no-model-note").getByText("No speech recognition model installed").waitFor();
        assert.deepEqual(errors, []);
        await context.close();
      }
    } finally {
      const { page: b } = await tab.bridge();
      await invoke(b, "api_save_transcript_config", { provider: config?.provider ?? "", model: config?.model ?? "", apiKey: null, authToken: null, remoteAsrModel: null });
      await invoke(b, "set_remote_endpoint", { endpoint: endpoint ?? "" });
      await invoke(b, "set_remote_enabled", { enabled: enabled === true });
      await remote.close();
    }
  });

  it("draws nothing while the window is hidden, and shows every line sent meanwhile once shown again", async () => {
    // Headless Chromium never hides a page; the engine's hidden state is given to the page as
    // the shell's engine reports it (visibilityState and its change event). Counted while hidden:
    // the display frames asked for, any change of the page (the meters, the live view, the
    // clock) and the spectrum's paints. The host's running level monitor sends levels too.
    const { page, context, errors } = await openRecording(async (p) => {
      await p.evaluate(() => {
        const seen = { hidden: false, frames: 0, changes: 0, paints: 0 };
        window.__hiddenWatch = seen;
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (seen.hidden ? "hidden" : "visible") });
        Object.defineProperty(document, "hidden", { configurable: true, get: () => seen.hidden });
        const request = window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = (callback) => {
          if (seen.hidden) seen.frames += 1;
          return request(callback);
        };
        const fill = CanvasRenderingContext2D.prototype.fillRect;
        CanvasRenderingContext2D.prototype.fillRect = function (...args) {
          if (seen.hidden) seen.paints += 1;
          return fill.apply(this, args);
        };
        new MutationObserver((records) => { if (seen.hidden) seen.changes += records.length; })
          .observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true });
      });
    });
    await host.emit("transcript-update", { text: "Before hiding", sequence_id: 1, is_partial: false, audio_start_time: 1, audio_end_time: 2, duration: 1 });
    await page.getByText("Before hiding").waitFor();
    await caughtUp(page);
    const setHidden = (hidden) => page.evaluate((h) => {
      window.__hiddenWatch.hidden = h;
      document.dispatchEvent(new Event("visibilitychange"));
    }, hidden);

    await setHidden(true);
    // A render already under way when the page was hidden may still land (a loaded machine
    // slows it): counting starts once the page has taken the hidden state in.
    await page.evaluate(() => window.__QL_INTERNALS__.invoke("get_audio_processing_flags", {}).catch(() => {}));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    await page.evaluate(() => Object.assign(window.__hiddenWatch, { frames: 0, changes: 0, paints: 0 }));
    const sent = ["Said while hidden one", "Said while hidden two", "Said while hidden three"];
    for (const [i, text] of sent.entries()) {
      await host.emit("audio-levels", { timestamp: i, levels: [
        { device_name: "mic", device_type: "input", rms_level: 0.3 + i / 10, peak_level: 0.5, is_active: true, spectrum: [0.9, 0.5, 0.2], samples: [] },
        { device_name: "out", device_type: "output", rms_level: 0.2, peak_level: 0.3, is_active: true, samples: [] },
      ] });
      await host.emit("transcript-update", { text: `${text.slice(0, 8)}`, sequence_id: i + 2, is_partial: true, audio_start_time: i + 2, audio_end_time: i + 3, duration: 1 });
      await host.emit("transcript-update", { text, sequence_id: i + 2, is_partial: false, audio_start_time: i + 2, audio_end_time: i + 3, duration: 1 });
    }
    // Every emission has reached the page once the barrier's answer has; a redraw they set off
    // would be due within a step of the page's clock, before a timer set after them runs out.
    await page.evaluate(() => window.__QL_INTERNALS__.invoke("get_audio_processing_flags", {}).catch(() => {}));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    const whileHidden = await page.evaluate(() => ({ ...window.__hiddenWatch }));
    assert.deepEqual({ frames: whileHidden.frames, changes: whileHidden.changes, paints: whileHidden.paints },
      { frames: 0, changes: 0, paints: 0 });
    assert.equal(await page.getByTestId("line").count(), 1);

    await setHidden(false);
    await page.getByText(sent[2]).waitFor();
    // Each line without a paragraph is drawn after its time of day.
    const lineTexts = (await page.getByTestId("line").allTextContents()).map((t) => t.replace(/^\d\d:\d\d/, ""));
    assert.deepEqual(lineTexts, ["Before hiding", ...sent]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("keeps the live view at its newest line through bursts of lines and a return to the page, until the user scrolls up", async () => {
    const { page, context, errors } = await openRecording();
    await settled(page);
    // Paragraphs long enough to fill blocks of lines, a few lines without one, and lines of
    // two rows, as a long meeting has them; each line first interim, then final.
    let seq = 0;
    const burst = async (count) => {
      for (let i = 0; i < count; i++) {
        seq += 1;
        const line = { sequence_id: seq, audio_start_time: seq, audio_end_time: seq + 1, duration: 1, ...(seq % 50 < 45 ? { paragraph_id: `P${Math.floor(seq / 50)}` } : {}) };
        const text = `Line ${seq} ${seq % 7 === 0 ? "runs on and on across the width of the view ".repeat(6) : "is short"}`;
        await host.emit("transcript-update", { ...line, text: text.slice(0, 6), is_partial: true });
        await host.emit("transcript-update", { ...line, text, is_partial: false });
      }
      await page.getByText(new RegExp(`^Line ${seq} `)).waitFor();
      await caughtUp(page);
    };
    const view = page.getByTestId("live-transcript");
    // Where the view stands: its distance from the bottom, and whether the newest line is in sight.
    const position = () =>
      view.evaluate((el) => {
        const lines = el.querySelectorAll('[data-testid="line"]');
        const last = lines[lines.length - 1].getBoundingClientRect();
        const box = el.getBoundingClientRect();
        return { fromBottom: el.scrollHeight - el.scrollTop - el.clientHeight, lastInSight: last.top >= box.top && last.bottom <= box.bottom + 1, top: el.scrollTop, lines: lines.length };
      });
    const atBottom = async () => {
      const p = await position();
      assert.ok(p.fromBottom <= 2 && p.lastInSight, JSON.stringify(p));
      return p;
    };

    await burst(300);
    // Only the newest lines and those near the part in view are drawn.
    assert.ok((await atBottom()).lines < 300);
    await burst(60);
    await atBottom();

    // Back on the page during the recording, the whole transcript is there at once.
    await page.getByRole("link", { name: "History" }).click();
    await page.waitForURL(/\/history\/$/);
    await page.getByRole("link", { name: "Transcribe" }).click();
    await page.getByText(new RegExp(`^Line ${seq} `)).waitFor();
    await caughtUp(page);
    assert.ok((await atBottom()).lines < 360);

    // Scrolled up by the user, the view stays where the user left it; the next line brings it down again.
    await view.hover();
    await page.mouse.wheel(0, -3000);
    const up = await until(
      async () => {
        const before = await position();
        await caughtUp(page);
        return { before, after: await position() };
      },
      ({ before, after }) => after.fromBottom > 2000 && after.top === before.top,
    );
    assert.ok(up.after.fromBottom > 2000 && up.after.top === up.before.top, JSON.stringify(up));
    await burst(1);
    await atBottom();
    // Scrolled to the very top, the first line is drawn where it stood: the height to scroll
    // through stays the same while the lines are drawn.
    const height = await view.evaluate((el) => el.scrollHeight);
    await view.evaluate((el) => {
      el.scrollTop = 0;
    });
    await page.getByText("Line 1 is short", { exact: true }).waitFor();
    await caughtUp(page);
    const top = await view.evaluate((el) => ({ height: el.scrollHeight, top: el.scrollTop, first: el.querySelector('[data-testid="line"]').textContent }));
    assert.ok(Math.abs(top.height - height) <= 1 && top.top === 0 && top.first === "Line 1 is short", JSON.stringify({ height, top }));
    assert.equal(await page.getByText("Line 1 is short", { exact: true }).count(), 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("draws a paragraph's time of day through its interim texts without a date formatter per text", async () => {
    // Every date formatter the page builds from here on, whether through Intl or a Date's own.
    const { page, context, errors } = await openRecording((p) => p.evaluate(() => {
      const built = (window.__formattersBuilt = { count: 0 });
      const count = (fn) => new Proxy(fn, {
        construct: (target, args, newTarget) => ((built.count += 1), Reflect.construct(target, args, newTarget)),
        apply: (target, self, args) => ((built.count += 1), Reflect.apply(target, self, args)),
      });
      Intl.DateTimeFormat = count(Intl.DateTimeFormat);
      for (const name of ["toLocaleTimeString", "toLocaleString"]) Date.prototype[name] = count(Date.prototype[name]);
    }));
    const words = "we will look at the numbers for the north and the south before the break".split(" ");
    const line = { sequence_id: 1, audio_start_time: 1, audio_end_time: 2, duration: 1, paragraph_id: 7 };
    for (let i = 1; i <= words.length; i++) await host.emit("transcript-update", { ...line, text: words.slice(0, i).join(" "), is_partial: true });
    await host.emit("transcript-update", { ...line, text: `${words.join(" ")}.`, is_partial: false });
    await page.getByText(`${words.join(" ")}.`).waitFor();
    await caughtUp(page);
    const header = await page.getByTestId("paragraph").locator("div").first().textContent();
    assert.match(header, /\d{1,2}:\d{2}:\d{2}/);
    assert.ok((await page.evaluate(() => window.__formattersBuilt.count)) <= 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows the recognising row only while speech is heard, with one pulse kept across utterances", async () => {
    const { page, context, errors } = await openRecording();
    await host.emit("transcript-update", { text: "First words.", sequence_id: 1, is_partial: false, audio_start_time: 1, audio_end_time: 2, duration: 1 });
    const view = page.getByTestId("live-transcript");
    const row = view.getByText("Recognizing speech…");
    await view.getByText("First words.").waitFor();
    for (let i = 0; i < 3; i++) {
      await host.emit("vad-speech-activity", { active: true });
      await row.waitFor({ state: "visible" });
      // The pulse animations running in the view now, kept by identity across utterances.
      await view.evaluate((el) => {
        const pulses = (window.__pulses ??= new Set());
        for (const a of document.getAnimations()) if (el.contains(a.effect?.target)) pulses.add(a);
      });
      await host.emit("vad-speech-activity", { active: false });
      await row.waitFor({ state: "hidden" });
    }
    assert.equal(await page.evaluate(() => window.__pulses.size), 1);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
