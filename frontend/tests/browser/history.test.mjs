// The history page against the test host's real commands: a private data folder seeded with
// database rows and meeting folders, a loopback remote service for offline recognition and a
// streaming chat service for the meeting summary. Every flow checks the frames the page sent.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { bridgeInitScript, bridgeUrl, hostBinary, launchChromium, startHost } from "./host.mjs";
import { countTimeouts, finishOnboarding, invoke, openPage, sent, sharedTab, shot, timeoutsRun, until } from "./pagekit.mjs";
import { startHistoryRemote, startStreamingChat } from "./peers_history.mjs";

let host;
let browser;
let dataDir;
let remote;
let chat;
let db;
let exportDir;
let tab;

const MARKER = "—— Part {n} \"{title}\", original start {time} ——";

function sql(text) {
  execFileSync("sqlite3", [db], { input: `PRAGMA busy_timeout=5000;\n${text}` });
}

const q = (v) => (v === null || v === undefined ? "NULL" : typeof v === "number" ? String(v) : `'${String(v).replace(/'/g, "''")}'`);

// `count` completed one-minute recordings "<Title> <i>" (ids "<prefix>-<i>"), a minute apart from `from`.
function insertRecordings(prefix, title, count, from) {
  const rows = [];
  for (let i = 0; i < count; i++) {
    const t = new Date(from + i * 60000).toISOString();
    rows.push(`('${prefix}-${i}','${title} ${i}','${t}','${t}',60000,NULL,'realtime',NULL,'completed')`);
  }
  sql(`BEGIN;INSERT INTO recordings (id,title,created_at,updated_at,duration_ms,folder_path,source,asr_engine,status) VALUES ${rows.join(",")};COMMIT;`);
}

// Spoken audio of the build (so voice detection finds speech), cut to 3 s; a tone without it.
const SPEECH = path.resolve(path.dirname(hostBinary()), "../resources/example_audio_en.wav");

function meetingFolder(name, { metadata, speakers } = {}) {
  const folder = path.join(dataDir, "meetings", name);
  mkdirSync(folder, { recursive: true });
  const input = existsSync(SPEECH) ? ["-i", SPEECH, "-t", "3"] : ["-f", "lavfi", "-i", "sine=frequency=440:duration=3"];
  execFileSync("ffmpeg", ["-v", "error", ...input, "-ar", "16000", "-ac", "1", "-y", path.join(folder, "audio.wav")]);
  if (metadata) writeFileSync(path.join(folder, "metadata.json"), JSON.stringify(metadata));
  if (speakers) writeFileSync(path.join(folder, "speakers.json"), JSON.stringify(speakers));
  return folder;
}

function addRecording(r, segments = []) {
  sql(`INSERT INTO recordings (id,title,created_at,updated_at,duration_ms,folder_path,source,asr_engine,status) VALUES (${[
    r.id, r.title, r.created_at, r.created_at, r.duration_ms ?? 0, r.folder_path ?? null, r.source ?? "realtime", r.asr_engine ?? null, r.status ?? "completed",
  ].map(q).join(",")});` + segments.map((s, i) =>
    `INSERT INTO transcript_segments (id,recording_id,text,start_ms,end_ms,speaker,source,created_at,translation) VALUES (${[
      `${r.id}::${i}`, r.id, s.text, s.start_ms, s.start_ms + 900, s.speaker ?? null, s.source ?? "realtime", r.created_at, s.translation ?? "",
    ].map(q).join(",")});`).join("\n"));
}

let folders;
function seed() {
  folders = {
    weekly: meetingFolder("weekly", {
      metadata: {
        retranscribed_model: "sense-voice", duration_seconds: 3, retranscribe_elapsed_seconds: 1.25,
        retranscription_warnings: ["Chunk 2 was silent"],
      },
      speakers: { "1": "Alice" },
    }),
    design: meetingFolder("design"),
    imported: meetingFolder("imported"),
  };
  addRecording({ id: "r-weekly", title: "Weekly sync", created_at: "2026-05-01T09:00:00Z", duration_ms: 7_500_000, folder_path: folders.weekly, asr_engine: "r-aro-480ms" }, [
    { text: "Live line one", start_ms: 0, translation: "第一行" },
    { text: "Offline hello", start_ms: 1000, speaker: "1", source: "offline_asr" },
    { text: "Offline reply", start_ms: 2000, speaker: "2", source: "offline_asr" },
  ]);
  addRecording({ id: "r-design", title: "Design review", created_at: "2026-05-02T09:00:00Z", duration_ms: 3000, folder_path: folders.design }, [
    { text: "Only live text here", start_ms: 500 },
  ]);
  addRecording({ id: "r-import", title: "Imported call", created_at: "2026-05-03T09:00:00Z", duration_ms: 3000, folder_path: folders.imported, source: "import", status: "pending" });
  addRecording({ id: "r-lost", title: "Lost recording", created_at: "2026-05-04T09:00:00Z", duration_ms: null });
}

before(async () => {
  dataDir = mkdtempSync(path.join(tmpdir(), "ql-history-"));
  exportDir = path.join(dataDir, "exports");
  chat = await startStreamingChat();
  remote = await startHistoryRemote({
    models: [
      { id: "file-asr", kind: "asr", mode: "file", display_name: "File ASR", price: 0.0001, price_unit: "second", language_codes: ["en", "zh"] },
      { id: "sum-gw", kind: "translate", usage: "both", display_name: "Gateway LLM", price: 0.001, price_unit: "token" },
    ],
    utterances: [
      { text: "Remote first", start_ms: 0, end_ms: 1200, speaker: "1" },
      { text: "Remote second", start_ms: 1500, end_ms: 2800, speaker: "2" },
    ],
    chat,
  });
  mkdirSync(path.join(dataDir, ".config", "quorumlane"), { recursive: true });
  writeFileSync(path.join(dataDir, ".config", "quorumlane", "remote_asr_config.json"), JSON.stringify({ endpoint: remote.url, model: "" }));
  writeFileSync(path.join(dataDir, ".config", "quorumlane", "models_dir.json"), JSON.stringify(path.join(dataDir, "models")));
  // The two start side by side: each spends part of its start waiting.
  [host, browser] = await Promise.all([startHost({ dataDir }), launchChromium()]);
  db = path.join(dataDir, ".local", "share", "com.quorumlane.app", "meeting_minutes.sqlite");
  tab = await sharedTab(browser, host);
  await finishOnboarding(browser, host, tab);
});

after(async () => {
  remote?.release();
  await browser?.close();
  await host?.stop();
  for (const peer of [remote, chat]) await peer?.close();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

const toastWith = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text });
const IDS = { "Weekly sync": "r-weekly", "Design review": "r-design", "Imported call": "r-import", "Lost recording": "r-lost" };
// Names the language a failing round was in.
async function inLanguage(language, round) {
  try {
    await round();
  } catch (e) {
    e.message = `[${language}] ${e.message}`;
    throw e;
  }
}
const rowOf = (page, title) => (IDS[title] ? page.locator(`[data-testid="recording-row"][data-id="${IDS[title]}"]`) : page.getByTestId("recording-row").filter({ hasText: title }));

describe("history page", () => {
  it("shows the empty page, then the seeded list and the chosen recording's detail", async () => {
    const empty = await tab.open("/history/");
    await empty.page.getByText("0 recordings").waitFor();
    await empty.page.getByText("No recordings yet").waitFor();
    await empty.page.getByText("No recording selected").waitFor();
    assert.deepEqual(await sent(empty.page, "api_get_recordings"), [{ authToken: null }]);
    assert.deepEqual(await sent(empty.page, "sherpa_onnx_get_models"), [{}]);
    await shot(empty.page, "history-empty");
    await empty.context.close();

    seed();
    await invoke((await tab.bridge()).page, "api_save_setting", { key: "export.default_dir", value: exportDir });
    const { page, context, errors } = await tab.open("/history/");
    await page.getByText("4 recordings").waitFor();
    assert.equal(await rowOf(page, "Lost recording").getByText("File missing").count(), 1);
    assert.equal(await rowOf(page, "Weekly sync").getByText("File missing").count(), 0);
    await shot(page, "history-rows");

    // Keyboard: the row is focusable and Enter selects it.
    await rowOf(page, "Weekly sync").focus();
    await page.keyboard.press("Enter");
    await page.getByTestId("speaker-legend").waitFor();
    await page.waitForFunction(() => (window.__sent ?? []).some((f) => f.cmd === "summary_load"));
    assert.deepEqual(await sent(page, "api_get_recording_metadata"), [{ recordingId: "r-weekly" }]);
    assert.deepEqual(await sent(page, "api_get_recording_segments"), [{ recordingId: "r-weekly", limit: 2000, offset: 0, source: null }]);
    assert.deepEqual(await sent(page, "api_get_recording"), []);
    assert.deepEqual(await sent(page, "api_get_speaker_names"), [{ folderPath: folders.weekly }]);
    assert.deepEqual(await sent(page, "api_get_offline_recognition_info"), [{ folderPath: folders.weekly }]);
    assert.deepEqual(await sent(page, "summary_load"), [{ recordingId: "r-weekly", source: "offline" }]);
    await page.getByTestId("speaker-chip").getByText("Alice").waitFor();
    const chips = await page.getByTestId("speaker-chip").allTextContents();
    assert.deepEqual(chips, ["Alice", "Speaker 2"]);
    await page.getByTestId("offline-warnings").getByText("Chunk 2 was silent").waitFor();
    await page.getByText("Offline speech recognition model: SenseVoice (Local) · Audio length: 0:03 · Recognition time: 1.3s").waitFor();
    const meta = await page.getByTestId("detail-meta").textContent();
    assert.match(meta, /Duration 125:00 · Live recording · Live engine: r-aro-480ms$/);
    await shot(page, "detail-offline");
    await page.getByTestId("tab-realtime").click();
    await page.getByText("第一行").waitFor();
    await shot(page, "detail-realtime");

    // Space selects too; a pending import shows its hint.
    await rowOf(page, "Imported call").focus();
    await page.keyboard.press(" ");
    await page.getByText("Not transcribed yet").waitFor();
    await shot(page, "detail-pending");

    // Rename.
    await rowOf(page, "Design review").click();
    await page.getByRole("button", { name: "Edit title" }).click();
    await page.getByLabel("Edit title").fill("Design review v2");
    await page.keyboard.press("Enter");
    await toastWith(page, "Title saved").waitFor();
    await rowOf(page, "Design review v2").waitFor();
    assert.deepEqual(await sent(page, "api_save_recording_title"), [{ recordingId: "r-design", title: "Design review v2", authToken: null }]);

    // Export through the menu, reached by keyboard.
    await page.getByTestId("export-menu").focus();
    await page.keyboard.press("Enter");
    await page.getByRole("menuitem", { name: "Export Markdown" }).waitFor();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    const exported = await toastWith(page, "Exported: ").textContent();
    assert.deepEqual(await sent(page, "api_export_recording"), [{ recordingId: "r-design", format: "markdown", source: "realtime", outputDir: null, lang: "en" }]);
    const file = exported.slice(exported.indexOf("Exported: ") + 10).trim();
    assert.ok(existsSync(file), file);
    const markdown = readFileSync(file, "utf8");
    assert.match(markdown, /Only live text here/);
    // The file's own labels are in the page's language too.
    assert.match(markdown, /^# Design review v2\n\n- Created: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n- Duration: /);

    // Delete: the row goes, the folder stays.
    await page.getByTestId("delete-recording").click();
    await page.getByTestId("confirm-dialog-confirm").click();
    await toastWith(page, "Deleted").waitFor();
    await page.getByText("3 recordings").waitFor();
    await page.getByText("No recording selected").waitFor();
    assert.ok(existsSync(folders.design));

    // A failing detail load shows its text in place of the detail.
    await page.evaluate(() => (window.__failCommands = ["api_get_recording_metadata"]));
    await rowOf(page, "Lost recording").click();
    await page.getByTestId("recording-detail").getByText("Failed to load recording details").waitFor();
    await shot(page, "detail-load-failed");
    await page.evaluate(() => (window.__failCommands = []));

    // At 900×600 only the list and the detail scroll.
    await page.setViewportSize({ width: 900, height: 600 });
    await rowOf(page, "Weekly sync").click();
    await page.getByTestId("speaker-legend").waitFor();
    const scrolls = await page.evaluate(() => {
      const doc = document.documentElement;
      const scrollers = [...document.querySelectorAll("*")].filter((e) => {
        const s = getComputedStyle(e);
        return (s.overflowY === "auto" || s.overflowY === "scroll") && e.scrollHeight > e.clientHeight;
      }).map((e) => e.getAttribute("data-testid") ?? e.tagName);
      return { page: doc.scrollHeight > doc.clientHeight, scrollers };
    });
    assert.equal(scrolls.page, false);
    for (const s of scrolls.scrollers) assert.ok(["recording-rows", "detail-body"].includes(s), s);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows that the list is loading, never that it is empty, while a 10,000-row answer is pending", async () => {
    insertRecordings("bulk", "Bulk", 10000, Date.UTC(2025, 0, 1));
    try {
      // The list call leaves the page only when the test lets it.
      const { page, context, errors } = await openPage(browser, host, "/history/", {
        beforeGoto: (p) => p.addInitScript(() => {
          const send = WebSocket.prototype.send;
          const held = [];
          window.__releaseList = () => {
            window.__listReleased = true;
            for (const [socket, text] of held.splice(0)) send.call(socket, text);
          };
          WebSocket.prototype.send = function (text) {
            if (!window.__listReleased && String(text).includes('"cmd":"api_get_recordings"')) held.push([this, text]);
            else send.call(this, text);
          };
        }),
      });
      await page.getByTestId("recordings-loading").getByText("Loading recordings…").waitFor();
      assert.equal((await until(() => sent(page, "api_get_recordings"), (s) => s.length === 1)).length, 1);
      // Everything else of the page has answered meanwhile.
      await page.getByText("No recording selected").waitFor();
      assert.equal(await page.getByText("No recordings yet").count(), 0);
      assert.equal(await page.getByText(/^0 recordings$/).count(), 0);
      await shot(page, "history-list-loading");

      await page.evaluate(() => window.__releaseList());
      await page.locator('[data-testid="recording-row"][data-id="bulk-9999"]').waitFor();
      await page.getByText(/^100\d\d recordings$/).waitFor();
      assert.equal(await page.getByTestId("recordings-loading").count(), 0);
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      sql("DELETE FROM recordings WHERE id LIKE 'bulk-%';");
    }
  });

  it("keeps the focused row's own element, and the rows in order, while a long list jumps", async () => {
    insertRecordings("jump", "Jump", 3000, Date.UTC(2023, 0, 1));
    try {
      const { page, context, errors } = await tab.open("/history/");
      await page.getByText(/^300\d recordings$/).waitFor();
      // The third row, chosen with the pointer, holds the focus; its element is marked, and
      // counts the times it loses the focus (an element moved in the document loses it, even
      // when React gives it back).
      const third = page.locator('[data-testid="recording-row"][data-index="2"]');
      await third.click();
      const chosen = await third.getAttribute("data-id");
      await third.evaluate((el) => {
        el.__mark = true;
        el.__blurs = 0;
        el.addEventListener("blur", () => el.__blurs++);
      });
      const rowHeight = await third.evaluate((el) => el.offsetHeight);
      const scrollTo = (fraction) => page.getByTestId("recording-rows").evaluate((el, f) => {
        el.scrollTop = typeof f === "number" ? f * (el.scrollHeight - el.clientHeight) : el.scrollTop + f.by;
        return el.scrollTop;
      }, fraction);
      // Jumps down, further, back past the focused row, and a few rows at a time up and down.
      for (const to of [0.5, 1, 0.25, 0.0005, 0.1, { by: -2 * rowHeight }, { by: -3 * rowHeight }, { by: 2 * rowHeight }, 0]) {
        const top = await scrollTo(to);
        await page.waitForFunction((i) => document.querySelector(`[data-testid="recording-row"][data-index="${i}"]`) !== null, Math.floor(top / rowHeight));
        const state = await page.evaluate(() => {
          const focused = document.activeElement;
          return {
            focused: focused?.getAttribute("data-id"),
            same: focused?.__mark === true,
            blurs: focused?.__blurs,
            selected: [...document.querySelectorAll('[data-testid="recording-row"][aria-pressed="true"]')].map((r) => r.getAttribute("data-id")),
            order: [...document.querySelectorAll('[data-testid="recording-row"]')].map((r) => Number(r.getAttribute("data-index"))),
          };
        });
        assert.deepEqual({ focused: state.focused, same: state.same, blurs: state.blurs, selected: state.selected },
          { focused: chosen, same: true, blurs: 0, selected: [chosen] }, JSON.stringify(to));
        // The document holds the rows in list order, so Tab walks them in it.
        assert.deepEqual(state.order, [...state.order].sort((a, b) => a - b), JSON.stringify(to));
      }
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      sql("DELETE FROM recordings WHERE id LIKE 'jump-%';");
    }
  });

  it("covers the list and its scrollbar with a modal dialog", async () => {
    insertRecordings("cover", "Cover", 300, Date.UTC(2024, 0, 1));
    // A browser of its own that draws the scrollbars the desktop shows.
    const withBars = await launchChromium({ scrollbars: true });
    try {
      const { page, context, errors } = await openPage(withBars, host, "/history/");
      await page.getByText(/^30\d recordings$/).waitFor();

      const ticks = page.getByRole("checkbox", { name: "Merge" });
      await page.getByTestId("recording-row").first().hover();
      await ticks.nth(0).click();
      await ticks.nth(1).click();
      const bar = await page.getByTestId("recording-rows").evaluate((el) => {
        const r = el.getBoundingClientRect();
        return { x: Math.ceil(r.left + el.clientLeft + el.clientWidth), y: Math.ceil(r.top), width: Math.floor(r.right - (r.left + el.clientLeft + el.clientWidth)), height: Math.floor(r.height) };
      });
      assert.ok(bar.width > 0, `the list shows no scrollbar: ${JSON.stringify(bar)}`);
      // The strip's pixels as the page draws them, one byte per colour.
      const strip = async () => execFileSync("ffmpeg", ["-v", "error", "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"],
        { input: await page.screenshot({ clip: bar, animations: "disabled" }) });
      const bare = await strip();
      await page.getByRole("button", { name: "Merge selected (2)" }).click();
      await page.getByTestId("merge-dialog").waitFor();
      await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
      // A press on the scrollbar goes to the dialog's backdrop and does not scroll the list.
      const hits = await page.evaluate((b) => [0.1, 0.5, 0.9].map((f) => {
        const el = document.elementFromPoint(b.x + b.width / 2, b.y + b.height * f);
        return { inList: !!el?.closest('[data-testid="recording-rows"]'), overlay: el?.getAttribute("data-state") === "open" && getComputedStyle(el).position === "fixed" };
      }), bar);
      assert.deepEqual(hits, Array(3).fill({ inList: false, overlay: true }));
      // And the backdrop is drawn over it: every pixel of the strip is dimmed (the list stands
      // apart from the page's stacking: it contains its own layout and paint).
      const covered = await strip();
      assert.equal(covered.length, bare.length);
      let brighter = 0;
      for (let i = 0; i < bare.length; i++) if (bare[i] > 40 && covered[i] >= bare[i] * 0.5) brighter++;
      assert.equal(brighter, 0, "the list's scrollbar shows above the dialog's backdrop");
      await page.keyboard.press("Escape");
      await page.getByTestId("merge-dialog").waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      await withBars.close();
      sql("DELETE FROM recordings WHERE id LIKE 'cover-%';");
    }
  });

  it("merges ticked recordings oldest first and imports an audio file", async () => {
    const { page, context } = await tab.open("/history/");
    await page.getByText("3 recordings").waitFor();
    await rowOf(page, "Imported call").hover();
    await rowOf(page, "Imported call").getByRole("checkbox", { name: "Merge" }).click();
    await page.getByRole("button", { name: "Merge selected (1)" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Merge selected (1)" }).isDisabled(), true);
    await rowOf(page, "Weekly sync").getByRole("checkbox", { name: "Merge" }).click();
    await page.getByRole("button", { name: "Merge selected (2)" }).click();
    const dialog = page.getByTestId("merge-dialog");
    await dialog.getByText("1.").waitFor();
    assert.match(await dialog.locator("li").first().textContent(), /Weekly sync/);
    await shot(page, "merge-dialog");
    await dialog.getByRole("button", { name: "Confirm merge" }).click();
    await toastWith(page, "Merge complete").waitFor({ timeout: 30000 });
    assert.deepEqual(await sent(page, "api_merge_recordings"), [{ recordingIds: ["r-weekly", "r-import"], title: null, deleteSources: false, markerTemplate: MARKER, lang: "en" }]);
    await page.getByText("4 recordings").waitFor();
    await page.getByTestId("detail-title").filter({ hasText: /^Merged: Weekly sync \(2 recordings\)$/ }).waitFor();
    const selected = await page.locator('[data-testid="recording-row"][aria-pressed="true"]').getAttribute("data-id");
    assert.ok(!["r-weekly", "r-import", "r-lost"].includes(selected));

    const source = path.join(dataDir, "call.wav");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=330:duration=3", "-y", source]);
    await host.pickerAnswer(source);
    // Watched from before the click: a quick import can show and drop its toast while the flow
    // still looks for the busy state.
    const imported = toastWith(page, "Import complete: call").waitFor({ timeout: 30000 });
    await page.getByTestId("import-audio").click();
    await Promise.race([page.getByTestId("import-audio").getByText(/Importing…/).waitFor(), imported]).catch(() => {});
    await shot(page, "import-busy");
    await imported;
    assert.deepEqual(await sent(page, "start_import_audio_command"), [{ sourcePath: source, title: "call", language: null, model: null, provider: null }]);
    await page.getByText("5 recordings").waitFor();

    // A picked file that cannot be imported says why, and starts nothing.
    const empty = path.join(dataDir, "empty.mp3");
    const notes = path.join(dataDir, "notes.mp3");
    writeFileSync(empty, "");
    writeFileSync(notes, "meeting notes, not sound\n");
    for (const [file, reason] of [[empty, "This file cannot be imported: the file is empty"], [notes, "This file cannot be imported: it is not an audio file"]]) {
      await host.pickerAnswer(file);
      await page.getByTestId("import-audio").click();
      await toastWith(page, reason).waitFor();
    }
    assert.equal((await sent(page, "start_import_audio_command")).length, 1);
    await context.close();
  });

  it("runs offline recognition on the remote service, follows it and stops it", async () => {
    const probe = await tab.bridge();
    await invoke(probe.page, "set_remote_enabled", { enabled: true });
    await probe.context.close();
    const { page, context } = await tab.open("/history/");
    await rowOf(page, "Imported call").click();
    await page.getByText("Not transcribed yet").waitFor();

    remote.state.hold = true;
    await page.getByTestId("offline-start").click();
    const dialog = page.getByTestId("offline-model-dialog");
    await dialog.waitFor();
    await dialog.getByText("File ASR").first().click().catch(() => {});
    await until(() => dialog.getByTestId("offline-confirm").isEnabled(), Boolean);
    await shot(page, "offline-model-dialog");
    await dialog.getByTestId("offline-confirm").click();
    await page.getByTestId("offline-progress").waitFor();
    const [start] = await sent(page, "start_retranscription_command");
    assert.deepEqual(start, { meetingId: "r-import", meetingFolderPath: folders.imported, language: "auto", model: "file-asr", provider: "remote", estimatedRtf: null });
    await page.getByTestId("offline-start").getByText(/Transcribing…/).waitFor();
    await host.emit("retranscription-partial", { meeting_id: "r-import", chunk_index: 0, chunks_total: 2, text: "partial words", start_ms: 0, end_ms: 1500 });
    await page.getByTestId("live-partials").getByText("partial words").waitFor();
    await shot(page, "offline-running");
    await page.getByTestId("offline-stop").click();
    assert.deepEqual(await sent(page, "cancel_retranscription_command"), [{}]);
    remote.release();
    remote.state.hold = false;
    await page.getByTestId("offline-progress").waitFor({ state: "detached", timeout: 30000 });

    await page.getByTestId("offline-start").click();
    await dialog.getByTestId("offline-confirm").click();
    const outcome = page.locator("[data-sonner-toast]").filter({ hasText: /Re-transcription (complete|failed)/ }).last();
    await outcome.waitFor({ timeout: 40000 });
    assert.match(await outcome.textContent(), /Re-transcription complete — 2 segments/);
    await page.getByTestId("detail-body").getByText("Remote second").waitFor();
    await context.close();
  });

  it("streams a summary from the custom API, saves it and hands clean HTML to the print page", async () => {
    const probe = await tab.bridge();
    await invoke(probe.page, "summary_save_config", { config: { protocol: "openai", endpoint: chat.url, apiKey: "", model: "local-chat" } });
    await probe.context.close();
    const answer = [
      "## 📌 Overview\n", "Done **well**.\n\n",
      "| Owner | Task |\n|---|---|\n| Alice | Ship the table cell |\n\n",
      "<img src=x onerror=alert(1)> <script>alert(2)</script> [bad](javascript:alert(3)) <scr<script>ipt>x</script>",
    ];
    chat.state.script = answer.map((content) => ({ content }));
    chat.state.gapMs = 50;
    const { page, context, errors } = await tab.open("/history/");
    await rowOf(page, "Weekly sync").click();
    await page.getByTestId("tab-realtime").click();
    await page.getByTestId("summary-button").click();
    const method = page.getByTestId("summary-method-dialog");
    await method.getByRole("tab", { name: "API" }).click();
    await shot(page, "method-api");
    for (const name of ["Remote", "Local Model", "AI Websites"]) {
      await method.getByRole("tab", { name }).click();
      await shot(page, `method-${name.split(" ")[0].toLowerCase()}`);
    }
    await method.getByRole("tab", { name: "API" }).click();
    await method.getByTestId("summary-generate").click();
    const result = page.getByTestId("summary-result-dialog");
    await result.locator("table").getByText("Ship the table cell").waitFor({ timeout: 20000 });
    const [gen] = await sent(page, "summary_generate");
    assert.deepEqual(Object.keys(gen), ["requestId", "config", "prompt", "maxTokens", "temperature"]);
    assert.deepEqual([gen.config, gen.maxTokens, gen.temperature], [{ protocol: "openai", endpoint: chat.url, apiKey: "", model: "local-chat" }, 8192, null]);
    assert.match(gen.prompt, /Write the entire output in English\.\n\n\[00:00\] Live line one$/);
    await page.waitForFunction(() => (window.__sent ?? []).some((f) => f.cmd === "summary_save"));
    const [save] = await sent(page, "summary_save");
    assert.equal(save.recordingId, "r-weekly");
    assert.equal(save.source, "realtime");
    assert.equal(save.content, answer.join(""));
    await until(() => existsSync(path.join(folders.weekly, "_summary_realtime.md")), Boolean);
    assert.equal(readFileSync(path.join(folders.weekly, "_summary_realtime.md"), "utf8"), answer.join(""));
    // The preview renders no raw HTML and its links stay in place.
    assert.equal(await result.locator("img, script").count(), 0);
    await shot(page, "summary-table");

    await result.getByTestId("export-pdf").click();
    await page.waitForFunction(() => (window.__sent ?? []).some((f) => f.cmd === "open_summary_print_window"));
    const [print] = await sent(page, "open_summary_print_window");
    assert.equal(print.title, "Weekly sync");
    assert.match(print.html, /<td>Ship the table cell<\/td>/);
    for (const bad of [/<script/i, /onerror/i, /javascript:/i, /<iframe/i, /<img[^>]*src="x"/]) assert.doesNotMatch(print.html, bad);
    await context.close();

    // The print page as its own window: title, meta line in the main window's language (the
    // stored one, else the browser's), one print request.
    const english = { "quorumlane-language": JSON.stringify({ state: { language: "en" }, version: 0 }) };
    for (const [storage, locale, meta] of [[{}, "zh-CN", "由 Quorumlane 生成"], [english, "zh-CN", "Generated by Quorumlane"], [{}, "en-US", "Generated by Quorumlane"]]) {
      const ctx = await browser.newContext({ viewport: { width: 840, height: 1000 }, locale });
      const p = await ctx.newPage();
      await p.addInitScript({ content: bridgeInitScript(bridgeUrl(host, { label: "summary-print" })).replace("post(text) {", "post(text) { (window.__sent = window.__sent || []).push(JSON.parse(text));") });
      await p.addInitScript(() => (window.print = () => (window.__ownPrints = (window.__ownPrints || 0) + 1)));
      await p.addInitScript(countTimeouts);
      await p.addInitScript((entries) => { for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v); }, storage);
      await p.goto(host.origin + "/print-summary.html");
      await p.locator("#title").getByText("Weekly sync").waitFor();
      const line = await p.locator("#meta").textContent();
      const d = new Date();
      assert.equal(line, `${meta} · ${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`);
      assert.equal(await p.title(), "Weekly sync");
      await p.locator("#content td").getByText("Ship the table cell").waitFor();
      await p.waitForFunction(() => (window.__sent ?? []).some((f) => f.cmd === "print_window"));
      await timeoutsRun(p);
      assert.equal(await p.evaluate(() => window.__sent.filter((f) => f.cmd === "print_window").length), 1);
      if (locale === "zh-CN") await shot(p, meta.startsWith("Generated") ? "print-full-en" : "print-full");
      await ctx.close();
    }
    assert.deepEqual(errors, []);
  });

  it("saves a summary under the recording and tab it was started for, after the page moved on", async () => {
    // The first flow deleted "Design review": this flow brings its own second recording.
    addRecording({ id: "r-followup", title: "Follow-up call", created_at: "2026-04-20T09:00:00Z", duration_ms: 3000, folder_path: meetingFolder("followup") }, [
      { text: "Follow-up live text", start_ms: 500 },
    ]);
    const followup = path.join(dataDir, "meetings", "followup");
    const probe = await tab.bridge();
    await invoke(probe.page, "summary_save_config", { config: { protocol: "openai", endpoint: chat.url, apiKey: "", model: "local-chat" } });
    await probe.context.close();
    const offlineFile = path.join(folders.weekly, "_summary_offline.md");
    const realtimeFile = path.join(folders.weekly, "_summary_realtime.md");
    writeFileSync(offlineFile, "Offline summary kept");
    chat.state.gapMs = 0;
    chat.state.hold = true;
    const { page, context, errors } = await tab.open("/history/");
    // The list draws only the rows in view: scroll it with the wheel, as a user would, until
    // the row is drawn and visible.
    const rowInView = async (id) => {
      const row = page.locator(`[data-testid="recording-row"][data-id="${id}"]`);
      const list = page.getByTestId("recording-rows");
      // The rows of the loaded list are drawn down to the list's bottom edge or its last row
      // (the count reads "0 recordings" before the list has loaded).
      const drawn = () => page.waitForFunction(() => {
        const scroller = document.querySelector('[data-testid="recording-rows"]');
        const count = Number.parseInt(scroller?.previousElementSibling?.textContent ?? "", 10);
        const rows = [...(scroller?.querySelectorAll("[data-index]") ?? [])];
        if (!(count > 0) || rows.length === 0) return false;
        const last = Math.max(...rows.map((r) => Number(r.getAttribute("data-index"))));
        const bottom = Math.max(...rows.map((r) => r.getBoundingClientRect().bottom));
        return last === count - 1 || bottom >= scroller.getBoundingClientRect().bottom;
      });
      const position = () => list.evaluate((e) => ({ top: e.scrollTop, atTop: e.scrollTop <= 0, atEnd: e.scrollTop + e.clientHeight >= e.scrollHeight - 1 }));
      await drawn();
      await list.hover();
      for (const step of [-120, 120]) {
        for (;;) {
          await drawn();
          if (await row.isVisible()) return row;
          const before = await position();
          if (step < 0 ? before.atTop : before.atEnd) break;
          await page.mouse.wheel(0, step);
          assert.notEqual((await until(position, (p) => p.top !== before.top)).top, before.top, "the list did not scroll");
        }
      }
      assert.fail(`row ${id} is not in the list`);
    };
    const generate = async (first) => {
      await page.getByTestId("summary-button").click();
      const method = page.getByTestId("summary-method-dialog");
      await method.getByRole("tab", { name: "API" }).click();
      await method.getByTestId("summary-generate").click();
      const result = page.getByTestId("summary-result-dialog");
      await result.getByText(first).waitFor({ timeout: 20000 });
      await result.getByRole("button", { name: "Close" }).last().click();
      await result.waitFor({ state: "detached" });
    };
    const saves = async () => (await sent(page, "summary_save")).map((f) => [f.recordingId, f.source, f.content]);

    // Started on Real-time, finished after the user went to Offline.
    chat.state.script = [{ content: "Tab run " }, { content: "finished." }];
    await (await rowInView("r-weekly")).click();
    await page.getByTestId("tab-realtime").click();
    await generate("Tab run");
    await page.getByTestId("tab-offline").click();
    assert.equal(await until(() => chat.state.held.length, (n) => n === 1), 1);
    chat.release();
    assert.equal(await until(() => existsSync(realtimeFile) && readFileSync(realtimeFile, "utf8"), (text) => text === "Tab run finished.", 20000), "Tab run finished.");
    assert.equal(readFileSync(offlineFile, "utf8"), "Offline summary kept");
    assert.deepEqual(await saves(), [["r-weekly", "realtime", "Tab run finished."]]);

    // Started on one recording, finished after another was chosen (the detail was reloaded).
    chat.state.script = [{ content: "Recording run " }, { content: "finished." }];
    await page.getByTestId("tab-realtime").click();
    await generate("Recording run");
    await (await rowInView("r-followup")).click();
    await page.getByTestId("detail-body").getByText("Follow-up live text").waitFor();
    assert.equal(await until(() => chat.state.held.length, (n) => n === 1), 1);
    chat.release();
    assert.equal(await until(() => existsSync(realtimeFile) && readFileSync(realtimeFile, "utf8"), (text) => text === "Recording run finished.", 20000), "Recording run finished.");
    await page.waitForFunction(() => (window.__sent ?? []).filter((f) => f.cmd === "summary_save").length === 2);
    assert.deepEqual((await saves())[1], ["r-weekly", "realtime", "Recording run finished."]);
    assert.equal(existsSync(path.join(followup, "_summary_realtime.md")), false);
    chat.state.hold = false;
    await context.close();
    assert.deepEqual(errors, []);
  });

  it("shows reasoning before the gateway's tokens and the local failure box", async () => {
    chat.state.script = [{ reasoning: "Thinking about the meeting… " }, { reasoning: "still thinking" }, { content: "# Summary\n" }, { content: "All **done**." }];
    chat.state.gapMs = 400;
    const { page, context } = await tab.open("/history/");
    await rowOf(page, "Weekly sync").click();
    await page.getByTestId("tab-realtime").click();
    await page.getByTestId("summary-button").click();
    const method = page.getByTestId("summary-method-dialog");
    await method.getByRole("tab", { name: "Remote" }).click();
    await until(() => method.getByTestId("summary-generate").isEnabled(), Boolean);
    await method.getByTestId("summary-generate").click();
    const result = page.getByTestId("summary-result-dialog");
    await result.getByTestId("reasoning-panel").getByText("Thinking about the meeting…", { exact: false }).waitFor({ timeout: 20000 });
    await shot(page, "summary-reasoning");
    await result.getByText("All done.").waitFor({ timeout: 20000 });
    const [gen] = await sent(page, "summary_generate");
    assert.deepEqual(gen.config, { protocol: "gateway", endpoint: "", apiKey: "", model: "sum-gw" });

    // An error with a local code shows the amber box with the way to the cloud summary.
    chat.state.gapMs = 3000;
    await result.getByRole("button", { name: "Regenerate" }).click();
    await page.waitForFunction(() => (window.__sent ?? []).filter((f) => f.cmd === "summary_generate").length === 2);
    const second = (await sent(page, "summary_generate"))[1];
    await host.emit("summary-stream", { requestId: second.requestId, kind: "error", text: "本地总结引擎（llama-helper）未找到，请重新安装应用", truncated: false, code: "local_engine_missing" });
    await result.getByTestId("local-failure").getByRole("button", { name: "Use cloud summary" }).waitFor();
    // The native text ("本地总结引擎（llama-helper）未找到…") in the page's language.
    await toastWith(page, "Generation failed: The local summary engine (llama-helper) was not found").waitFor();
    await shot(page, "summary-local-failure");
    await context.close();

    // The print page with nothing stored renders empty after its twenty tries.
    const ctx = await browser.newContext({ viewport: { width: 840, height: 1000 }, locale: "zh-CN" });
    const p = await ctx.newPage();
    // Nothing stored: the channel answers the pending-print query with null itself.
    const script = bridgeInitScript(bridgeUrl(host, { label: "summary-print" })).replace("post(text) {",
      `post(text) { const f = JSON.parse(text); if (f.cmd === "get_pending_summary_print") { setTimeout(() => receive(JSON.stringify({ id: f.id, ok: true, value: null }))); return; }`);
    await p.addInitScript({ content: script });
    await p.addInitScript(() => (window.print = () => {}));
    await p.goto(host.origin + "/print-summary.html");
    await p.locator("#content").getByText("没有可打印的内容").waitFor({ timeout: 15000 });
    assert.equal(await p.locator("#title").textContent(), "");
    assert.equal(await p.title(), "会议总结");
    await shot(p, "print-empty");
    await ctx.close();
  });

  it("stops an endless summary stream at once: the request is closed and the beginning is marked stopped, not saved", async () => {
    const probe = await tab.bridge();
    await invoke(probe.page, "summary_save_config", { config: { protocol: "openai", endpoint: chat.url, apiKey: "", model: "local-chat" } });
    await probe.context.close();
    // A whole summary saved earlier must outlive a stopped run's beginning.
    const realtimeFile = path.join(folders.weekly, "_summary_realtime.md");
    writeFileSync(realtimeFile, "Earlier whole summary");
    const LANGS = [
      ["en", "Stop", "Save", "Stopped before the end: this summary is incomplete and was not saved. Regenerate it, or edit it in the Markdown source and save your version."],
      ["zh", "停止", "保存", "已在完成前停止：这份总结不完整，未保存。可以重新生成，或在 Markdown 源码中编辑后保存。"],
      ["zh-Hant", "停止", "儲存", "已在完成前停止：這份總結不完整，未儲存。可以重新產生，或在 Markdown 原始碼中編輯後儲存。"],
      ["ja", "停止", "保存", "完了前に停止しました：この要約は不完全で、保存されていません。再生成するか、Markdown ソースを編集して保存してください。"],
      ["ko", "중지", "저장", "끝나기 전에 중지됨: 이 요약은 불완전하며 저장되지 않았습니다. 다시 생성하거나 Markdown 소스를 편집해 저장하세요."],
    ];
    for (const [language, stopName, saveName, notice] of LANGS) {
      await inLanguage(language, async () => {
        const dropped = chat.state.dropped;
        chat.plans.push({ deltas: ["Endless ", "more "], gapMs: 5, endless: true });
        const storage = { "quorumlane-language": JSON.stringify({ state: { language }, version: 0 }) };
        const { page, context, errors } = await tab.open("/history/", { storage });
        await rowOf(page, "Weekly sync").click();
        await page.getByTestId("tab-realtime").click();
        await page.getByTestId("summary-button").click();
        const method = page.getByTestId("summary-method-dialog");
        await method.getByRole("tab", { name: "API" }).click();
        await method.getByTestId("summary-generate").click();
        const result = page.getByTestId("summary-result-dialog");
        await result.getByText(/Endless (more )+/).waitFor({ timeout: 20000 });
        await result.getByRole("button", { name: stopName, exact: true }).click();
        const [gen] = await sent(page, "summary_generate");
        await page.waitForFunction(() => (window.__sent ?? []).some((f) => f.cmd === "summary_cancel"));
        assert.deepEqual(await sent(page, "summary_cancel"), [{ requestId: gen.requestId }]);
        assert.ok(await until(() => chat.state.dropped > dropped, Boolean, 20000), "the stream was not closed");
        await result.getByRole("button", { name: stopName, exact: true }).waitFor({ state: "detached" });
        await result.getByTestId("summary-stopped").getByText(notice, { exact: true }).waitFor();
        assert.equal(await result.getByRole("button", { name: saveName, exact: true }).isDisabled(), true);
        assert.deepEqual(await sent(page, "summary_save"), []);
        assert.equal(readFileSync(realtimeFile, "utf8"), "Earlier whole summary");
        assert.deepEqual(errors, []);
        await context.close();
      });
    }
  });

  it("ends an endless summary stream with the native cap: the page stops generating and shows the error", async () => {
    const probe = await tab.bridge();
    await invoke(probe.page, "summary_save_config", { config: { protocol: "openai", endpoint: chat.url, apiKey: "", model: "local-chat" } });
    await probe.context.close();
    const dropped = chat.state.dropped;
    // Pieces of 8 KiB: the stream passes the 4 MiB cap within a few seconds of its start, in
    // some 500 deliveries; a page that draws the whole answer for each falls minutes behind.
    chat.plans.push({ deltas: ["Endless ", "more ".repeat(1638)], gapMs: 5, endless: true });
    const { page, context, errors } = await tab.open("/history/");
    await rowOf(page, "Weekly sync").click();
    await page.getByTestId("tab-realtime").click();
    await page.getByTestId("summary-button").click();
    const method = page.getByTestId("summary-method-dialog");
    await method.getByRole("tab", { name: "API" }).click();
    await method.getByTestId("summary-generate").click();
    const result = page.getByTestId("summary-result-dialog");
    await result.getByText(/Endless (more )+/).waitFor({ timeout: 20000 });
    // Nobody presses Stop: the native side ends the stream at its cap, and the page with it.
    await result.getByRole("button", { name: "Stop" }).waitFor({ state: "detached", timeout: 180000 });
    await page.getByText(/longer than 4 MiB/).first().waitFor({ timeout: 20000 });
    assert.ok(await until(() => chat.state.dropped > dropped, Boolean, 20000), "the stream was not closed");
    assert.deepEqual(await sent(page, "summary_cancel"), []);
    const held = await result.evaluate((el) => el.textContent.length);
    assert.ok(held <= 4 * 1024 * 1024 + 10000, `the dialog holds ${held} characters`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("opens a long transcript in pages and draws only the lines in view", async () => {
    const lines = 30000;
    sql(`INSERT INTO recordings (id,title,created_at,updated_at,duration_ms,source,status) VALUES ('r-long','Long meeting','2026-06-01T09:00:00Z','2026-06-01T09:00:00Z',${lines * 1000},'realtime','completed');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${lines - 1})
INSERT INTO transcript_segments (id,recording_id,text,start_ms,end_ms,source,created_at,translation)
SELECT 'r-long::' || i, 'r-long', 'Long line ' || i, i * 1000, i * 1000 + 900, 'realtime', '2026-06-01T09:00:00Z', CASE WHEN i % 7 = 0 THEN 'translated ' || i ELSE '' END FROM n;`);
    try {
      // Every segment page after the first leaves the page only when the test lets it.
      const { page, context, errors } = await openPage(browser, host, "/history/", {
        beforeGoto: (p) => p.addInitScript(() => {
          const send = WebSocket.prototype.send;
          const held = [];
          window.__releasePages = () => {
            window.__pagesReleased = true;
            for (const [socket, text] of held.splice(0)) send.call(socket, text);
          };
          WebSocket.prototype.send = function (text) {
            const later = String(text).includes('"cmd":"api_get_recording_segments"') && !String(text).includes('"offset":0');
            if (!window.__pagesReleased && later) held.push([this, text]);
            else send.call(this, text);
          };
        }),
      });
      await page.locator('[data-testid="recording-row"][data-id="r-long"]').click();
      const body = page.getByTestId("detail-body");
      // The first page is shown while the rest is still being read, and nothing is summarised from it.
      await body.getByText("Long line 0", { exact: true }).waitFor({ timeout: 60000 });
      await page.getByTestId("detail-more-loading").waitFor();
      assert.equal(await page.getByTestId("summary-button").isDisabled(), true);
      await page.evaluate(() => window.__releasePages());
      await page.getByTestId("detail-more-loading").waitFor({ state: "detached", timeout: 60000 });
      const offsets = (await sent(page, "api_get_recording_segments")).map((f) => f.offset);
      assert.deepEqual(offsets, [0, 2000, 22000]);
      assert.deepEqual(await sent(page, "api_get_recording"), []);
      assert.equal(await page.getByTestId("segment-list").getAttribute("data-rows"), String(lines));
      const drawn = () => page.getByTestId("segment-row").count();
      assert.ok((await drawn()) < 200, `drawn ${await drawn()}`);

      // Down to the end: the last line shows, and still only a window of rows is drawn.
      const atEnd = await until(async () => {
        await body.evaluate((el) => (el.scrollTop = el.scrollHeight));
        return body.getByText(`Long line ${lines - 1}`, { exact: true }).isVisible();
      }, Boolean, 30000);
      assert.ok(atEnd, "the last line never showed");
      assert.ok((await drawn()) < 200, `drawn ${await drawn()}`);
      // Into the middle: the lines there, with their translations.
      await body.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
      const middle = await until(async () => {
        const numbers = (await page.getByTestId("segment-row").allTextContents())
          .filter((t) => t.includes("translated"))
          .map((t) => Number(/Long line (\d+)/.exec(t)?.[1]));
        return numbers.some((n) => n > 5000 && n < 25000);
      }, Boolean, 20000);
      assert.ok(middle, "the middle of the transcript was not drawn");
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      sql("DELETE FROM recordings WHERE id = 'r-long';");
    }
  });
  it("asks in the page's language before a delete, and deletes only on confirm", async () => {
    const languages = [
      { code: "en", cancel: "Cancel", del: "Delete", question: "Delete \"Doomed en\"? This cannot be undone." },
      { code: "zh", cancel: "取消", del: "删除", question: "确定删除「Doomed zh」吗？此操作不可撤销。" },
      { code: "zh-Hant", cancel: "取消", del: "刪除", question: "確定刪除「Doomed zh-Hant」嗎？此操作無法復原。" },
      { code: "ja", cancel: "キャンセル", del: "削除", question: "「Doomed ja」を削除しますか？元に戻せません。" },
      { code: "ko", cancel: "취소", del: "삭제", question: "“Doomed ko”을(를) 삭제할까요? 되돌릴 수 없습니다." },
    ];
    const count = (id) => Number(execFileSync("sqlite3", [db, `SELECT COUNT(*) FROM recordings WHERE id = '${id}';`]).toString().trim());
    for (const l of languages) {
      await inLanguage(l.code, async () => {
        const id = `r-doomed-${l.code}`;
        addRecording({ id, title: `Doomed ${l.code}`, created_at: "2026-05-06T09:00:00Z", duration_ms: 3000 });
        const storage = { "quorumlane-language": JSON.stringify({ state: { language: l.code }, version: 0 }) };
        const { page, context, errors } = await tab.open("/history/", { storage });
        await page.locator(`[data-testid="recording-row"][data-id="${id}"]`).click();
        const dialog = page.getByTestId("confirm-dialog");
        // Dismissed twice, by its button and by Escape: nothing is deleted.
        for (const dismiss of [() => dialog.getByTestId("confirm-dialog-cancel").click(), () => page.keyboard.press("Escape")]) {
          await page.getByTestId("delete-recording").click();
          await dialog.waitFor();
          assert.equal(await dialog.getByTestId("confirm-dialog-cancel").textContent(), l.cancel);
          assert.equal(await dialog.getByTestId("confirm-dialog-confirm").textContent(), l.del);
          await dialog.getByText(l.question, { exact: true }).waitFor();
          await shot(page, `history-delete-asked-${l.code}`);
          await dismiss();
          await dialog.waitFor({ state: "detached" });
        }
        assert.deepEqual(await sent(page, "api_delete_recording"), []);
        assert.equal(count(id), 1);

        await page.getByTestId("delete-recording").click();
        await dialog.getByTestId("confirm-dialog-confirm").click();
        await page.locator(`[data-testid="recording-row"][data-id="${id}"]`).waitFor({ state: "detached" });
        assert.deepEqual(await sent(page, "api_delete_recording"), [{ recordingId: id, authToken: null }]);
        assert.equal(count(id), 0);
        assert.deepEqual(errors, []);
        await context.close();
      });
    }
  });
  it("keeps a speaker name's writing direction to the name", async () => {
    // A right-to-left override in the name must not turn the line's text around.
    const folder = meetingFolder("bidi", { speakers: { "1": "\u202EEve" } });
    addRecording({ id: "r-bidi", title: "Bidi names", created_at: "2026-05-05T09:00:00Z", duration_ms: 3000, folder_path: folder }, [
      { text: "Hello world", start_ms: 0, speaker: "1", source: "offline_asr" },
    ]);
    try {
      const { page, context, errors } = await tab.open("/history/");
      await page.locator('[data-testid="recording-row"][data-id="r-bidi"]').click();
      const text = page.getByTestId("segment-text").filter({ hasText: "Hello world" });
      await text.waitFor();
      const leftToRight = await text.evaluate((el) => {
        const node = el.firstChild;
        const range = document.createRange();
        const left = (i) => {
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          return range.getBoundingClientRect().left;
        };
        return left(0) < left(10);
      });
      assert.equal(leftToRight, true, "the line after the name is drawn right to left");
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      sql("DELETE FROM recordings WHERE id = 'r-bidi';");
    }
  });
});
