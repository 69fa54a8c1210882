// The subtitle overlay and floating ball pages in Chromium against the test host's real
// subtitle buffer and recorder, with the windows' own labels and a private PulseAudio daemon.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { bridgeInitScript, bridgeUrl, launchChromium, startHost } from "./host.mjs";
import { caughtUp, finishOnboarding, invoke, movesDone, sent, shot, until } from "./pagekit.mjs";
import { makeToyModel, startPulse } from "./peers_aux.mjs";

let host;
let browser;
let dataDir;
let pulse;

before(async () => {
  dataDir = mkdtempSync(path.join(tmpdir(), "ql-aux-pages-"));
  pulse = await startPulse();
  const modelsDir = path.join(dataDir, "models");
  makeToyModel(modelsDir);
  mkdirSync(path.join(dataDir, ".config", "quorumlane"), { recursive: true });
  writeFileSync(path.join(dataDir, ".config", "quorumlane", "models_dir.json"), JSON.stringify(modelsDir));
  // The two start side by side: each spends part of its start waiting.
  [host, browser] = await Promise.all([startHost({ dataDir, env: pulse.env }), launchChromium()]);
  await finishOnboarding(browser, host);
});

after(async () => {
  await browser?.close();
  await host?.stop();
  pulse?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

/**
 * A stand-alone page as its own window label, with every frame it sends kept in window.__sent.
 * `holdFrom` maps a command to the call from which on it is never answered (a stalled native
 * side); window.__ticks counts the page's interval ticks by period. `language` is stored as the
 * main window's choice before the page loads.
 */
async function openWindowPage(route, label, viewport, holdFrom = {}, language = null) {
  const context = await browser.newContext({ locale: "zh-CN", viewport });
  const page = await context.newPage();
  if (language) await page.addInitScript((value) => localStorage.setItem("quorumlane-language", value), JSON.stringify({ state: { language }, version: 0 }));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const script = bridgeInitScript(bridgeUrl(host, { label }));
  const marker = "post(text) {";
  assert.ok(script.includes(marker), "the bridge script changed its channel");
  await page.addInitScript((hold) => {
    window.__holdFrom = hold;
    window.__ticks = {};
    const every = window.setInterval.bind(window);
    window.setInterval = (run, ms, ...rest) => every(() => {
      window.__ticks[ms] = (window.__ticks[ms] ?? 0) + 1;
      if (typeof run === "function") run(...rest);
    }, ms);
  }, holdFrom);
  await page.addInitScript({ content: script.replace(marker, `${marker} const frame = JSON.parse(text); (window.__sent = window.__sent || []).push(frame);
    if (window.__sent.filter((f) => f.cmd === frame.cmd).length >= (window.__holdFrom[frame.cmd] ?? Infinity)) return;`) });
  await page.goto(host.origin + route);
  return { page, context, errors };
}

const heights = async (page) => (await sent(page, "set_subtitle_overlay_height")).map((a) => a.height);
const push = (page, id, text, isPartial = false) => invoke(page, "push_subtitle_segment", { update: { sequence_id: id, text, is_partial: isPartial } });
const translate = (page, id, text) => invoke(page, "push_subtitle_translation", { update: { sequence_id: id, translated_text: text } });

describe("subtitle overlay", () => {
  it("sizes its window for the lines shown, follows the newest line and hands drags to the native side", async () => {
    const { page, context, errors } = await openWindowPage("/subtitle-overlay.html", "subtitle-overlay", { width: 800, height: 227 });
    await invoke(page, "clear_subtitle_segments");
    await page.getByText("录音未开始").waitFor();
    assert.equal(await page.title(), "桌面字幕");
    await until(() => heights(page), (h) => h.length === 1);
    assert.deepEqual(await heights(page), [227]);
    await page.hover("#panel");
    await shot(page, "overlay-empty");

    await push(page, 1, "大家好，<b>今天</b>开会");
    await push(page, 2, "第二句", true);
    await page.getByText("第二句").waitFor();
    assert.equal(await page.locator(".seg-text b").count(), 0, "texts are drawn as text");
    assert.equal(await page.getByText("大家好，<b>今天</b>开会").count(), 1);
    // Many polls of an unchanged list: no redraw asks for another height. The page asks again
    // only once it has taken the last answer in.
    const polls = (await sent(page, "get_subtitle_segments")).length;
    assert.ok((await until(() => sent(page, "get_subtitle_segments"), (s) => s.length >= polls + 5)).length >= polls + 5);
    await caughtUp(page);
    assert.deepEqual(await heights(page), [227]);

    await translate(page, 1, "Hello everyone, meeting today");
    await page.getByText("Hello everyone, meeting today").waitFor();
    await until(() => heights(page), (h) => h.length === 2);
    assert.deepEqual(await heights(page), [227, 334]);
    await page.setViewportSize({ width: 800, height: 334 });
    await page.hover("#panel");
    await shot(page, "overlay-translations");

    // A press on the title strip: 4 px is nothing, 5 px starts the window drag once.
    const bar = await page.locator("#bar").boundingBox();
    await page.mouse.move(bar.x + 60, bar.y + 12);
    await page.mouse.down();
    await page.mouse.move(bar.x + 64, bar.y + 8);
    await caughtUp(page);
    assert.deepEqual(await sent(page, "start_subtitle_drag"), []);
    await page.mouse.move(bar.x + 65, bar.y + 12);
    await page.mouse.move(bar.x + 90, bar.y + 30);
    await page.mouse.up();
    await until(() => sent(page, "start_subtitle_drag"), (s) => s.length > 0);
    await caughtUp(page);
    assert.deepEqual(await sent(page, "start_subtitle_drag"), [{}]);

    await page.click("#gear");
    await page.locator("#settings.open").waitFor();
    await shot(page, "overlay-settings");
    await page.selectOption("#lines", "12");
    await until(() => heights(page), (h) => h.length === 3);
    assert.equal((await heights(page))[2], Math.ceil(64 + (14 * 1.6 + 12 * 1.55 + 3 + 10) * 12));
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("subtitle_overlay_style"))).lines, 12);
    await page.click("#reset");
    await until(() => heights(page), (h) => h.at(-1) === 334);
    await page.mouse.click(20, 200);
    await page.locator("#settings.open").waitFor({ state: "detached" });

    // Reading older lines: new ones do not pull the view down, and the pill brings it back.
    for (let id = 3; id <= 30; id++) await push(page, id, `第 ${id} 句字幕`);
    await page.getByText("第 30 句字幕").waitFor();
    await page.evaluate(() => (document.getElementById("list").scrollTop = 0));
    await page.locator("#jump.shown").waitFor();
    const fromBottom = () => page.evaluate(() => { const l = document.getElementById("list"); return l.scrollHeight - l.scrollTop; });
    const before = await fromBottom();
    await push(page, 31, "第 31 句字幕");
    await page.getByText("第 31 句字幕").waitFor();
    // The view keeps its distance from the end instead of jumping to the newest line.
    assert.equal(await fromBottom(), before);
    assert.equal(await page.locator("#jump.shown").count(), 1);
    await page.hover("#panel");
    await shot(page, "overlay-scrolled-up");
    await page.click("#jump");
    await page.locator("#jump.shown").waitFor({ state: "detached" });
    await push(page, 32, "第 32 句字幕");
    await page.getByText("第 32 句字幕").waitFor();
    assert.ok(await page.evaluate(() => { const l = document.getElementById("list"); return l.scrollHeight - l.scrollTop - l.clientHeight < 24; }));

    await page.click("#close", { force: true });
    await until(() => sent(page, "hide_subtitle_window"), (s) => s.length === 1);
    await invoke(page, "clear_subtitle_segments");
    await page.getByText("录音未开始").waitFor();

    // A recording that starts while the window shows no line: the placeholder follows it, with
    // no line arriving to redraw the list.
    assert.equal((await invoke(page, "start_recording", { micDeviceName: null, systemDeviceName: null, meetingName: "Overlay" })) ?? null, null);
    try {
      await page.getByText("等待识别结果…").waitFor({ timeout: 10000 });
    } finally {
      await invoke(page, "stop_recording", { args: { save_path: "" } });
    }
    await page.getByText("录音未开始").waitFor({ timeout: 10000 });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("floating ball", () => {
  it("reports its layout, follows a real recording on the clock and mutes the microphone", async () => {
    const { page, context, errors } = await openWindowPage("/floating-ball.html", "floating", { width: 56, height: 56 });
    await until(() => sent(page, "floating_ball_diag"), (s) => s.length > 0);
    assert.deepEqual((await sent(page, "set_floating_ball_compact"))[0], { compact: true });
    assert.match((await sent(page, "floating_ball_diag"))[0].msg, /^load viewport=56x56 dpr=1 ball=\(0,0 56x56\) bodyClass="" invoke=ok$/);
    assert.equal(await page.locator("#label").textContent(), "Quorla");
    await shot(page, "ball-idle");

    // The menu opens in the expanded window; without a recording both microphone items are off.
    await page.setViewportSize({ width: 160, height: 160 });
    await page.click("#ball", { position: { x: 28, y: 28 } });
    await until(() => sent(page, "set_floating_ball_compact"), (s) => s.length === 2);
    assert.deepEqual((await sent(page, "set_floating_ball_compact"))[1], { compact: false });
    await movesDone(page);
    for (const action of ["mute", "unmute"]) assert.equal(await page.locator(`.item[data-action=${action}]`).evaluate((e) => e.classList.contains("disabled")), true);
    await page.hover(".item[data-action=main]");
    await page.getByText("主窗口").waitFor();
    await shot(page, "ball-menu-open");
    // A click on a disabled item falls through and closes the menu without a command.
    await page.mouse.click(80 - 46 + 0, 80);
    await until(() => sent(page, "set_floating_ball_compact"), (s) => s.length === 3);
    assert.deepEqual(await sent(page, "toggle_mic_mute"), []);

    // An open menu closes once the pointer has left the window for a moment, and when the
    // window loses the focus.
    for (const [n, away] of [[5, () => document.documentElement.dispatchEvent(new MouseEvent("mouseleave"))],
      [7, () => window.dispatchEvent(new Event("blur"))]]) {
      await page.click("#ball", { position: { x: 28, y: 28 } });
      await until(() => sent(page, "set_floating_ball_compact"), (s) => s.length === n - 1);
      await page.evaluate(away);
      const calls = await until(() => sent(page, "set_floating_ball_compact"), (s) => s.length === n);
      assert.equal(calls.length, n);
      assert.deepEqual(calls.at(-1), { compact: true });
      assert.equal(await page.evaluate(() => document.body.classList.contains("expanded")), false);
    }

    // A real recording on the private sound server.
    const started = await invoke(page, "start_recording", { micDeviceName: null, systemDeviceName: null, meetingName: "Ball" });
    assert.equal(started ?? null, null);
    try {
      await page.locator("#label").getByText(/^\d\d:\d\d$/).waitFor({ timeout: 10000 });
      // The recording may start with the microphone muted; the ball follows at its next sync.
      await invoke(page, "set_mic_mute", { enabled: false });
      await page.locator(".item[data-action=mute]:not(.disabled)").waitFor({ state: "attached", timeout: 10000 });
      assert.equal(await page.evaluate(() => document.body.classList.contains("recording")), true);
      await page.setViewportSize({ width: 56, height: 56 });
      await shot(page, "ball-recording");
      await page.setViewportSize({ width: 160, height: 160 });
      await page.click("#ball", { position: { x: 28, y: 28 } });
      await page.locator(".item[data-action=mute].shown").waitFor();
      await movesDone(page);
      await page.click(".item[data-action=mute]");
      await until(() => sent(page, "toggle_mic_mute"), (s) => s.length === 1);
      await page.locator("#ball.muted").waitFor();
      assert.equal(await invoke(page, "get_mic_mute"), true);
      assert.equal(await page.locator("#mute-mark").getAttribute("title"), "麦克风已静音");
    } finally {
      await invoke(page, "stop_recording", { args: { save_path: "" } });
    }
    await page.locator("#label").getByText("Quorla").waitFor({ timeout: 8000 });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// What each window shows in each interface language (the language the main window stored), with
// the document tagged so CJK text is drawn with the language's own glyph forms.
const WINDOW_TEXTS = {
  en: { tag: "en-US", title: "Desktop subtitles", idle: "Recording not started", lines: "Lines shown", family: "System default", subtitles: "Show desktop subtitles", main: "Main window",
    hint: 'Choose "Print to File" in the print dialog, with PDF as the output format, to export a PDF file' },
  zh: { tag: "zh-CN", title: "桌面字幕", idle: "录音未开始", lines: "显示行数", family: "系统默认", subtitles: "开启桌面字幕", main: "主窗口",
    hint: "在打印对话框中选择「打印到文件」并把输出格式设为 PDF，即可导出 PDF 文件" },
  "zh-Hant": { tag: "zh-TW", title: "桌面字幕", idle: "尚未開始錄音", lines: "顯示行數", family: "系統預設", subtitles: "開啟桌面字幕", main: "主視窗",
    hint: "在列印對話方塊中選擇「列印成檔案儲存」並把輸出格式設為 PDF，即可匯出 PDF 檔案" },
  ja: { tag: "ja-JP", title: "デスクトップ字幕", idle: "録音は開始されていません", lines: "表示行数", family: "システム既定", subtitles: "デスクトップ字幕を表示", main: "メインウィンドウ",
    hint: "印刷ダイアログで「ファイルに出力する」を選び、出力形式を PDF にすると PDF ファイルを書き出せます" },
  ko: { tag: "ko-KR", title: "데스크톱 자막", idle: "녹음이 시작되지 않았습니다", lines: "표시 줄 수", family: "시스템 기본값", subtitles: "데스크톱 자막 켜기", main: "메인 창",
    hint: '인쇄 대화상자에서 "파일로 인쇄"를 선택하고 출력 형식을 PDF로 지정하면 PDF 파일로 보낼 수 있습니다' },
};
const storedLanguage = (code) => JSON.stringify({ state: { language: code }, version: 0 });

async function openIn(code, route, label, viewport) {
  const opened = await openWindowPage(route, label, viewport, {}, code);
  await opened.page.waitForFunction((tag) => document.documentElement.lang === tag, WINDOW_TEXTS[code].tag);
  return opened;
}

describe("window languages", () => {
  for (const code of Object.keys(WINDOW_TEXTS)) {
    it(`${code}: the overlay, the ball's menu and the print window speak the stored language`, async () => {
      const texts = WINDOW_TEXTS[code];
      const overlay = await openIn(code, "/subtitle-overlay.html", "subtitle-overlay", { width: 800, height: 227 });
      await invoke(overlay.page, "clear_subtitle_segments");
      await overlay.page.locator(".placeholder").getByText(texts.idle, { exact: true }).waitFor();
      assert.equal(await overlay.page.title(), texts.title);
      assert.equal(await overlay.page.locator("#title").textContent(), texts.title);
      await overlay.page.hover("#panel");
      await overlay.page.click("#gear");
      assert.equal(await overlay.page.locator("#lines-label").textContent(), texts.lines);
      assert.equal(await overlay.page.locator("#family option[value=default]").textContent(), texts.family);
      if (code !== "en") await shot(overlay.page, `overlay-settings-${code}`);
      assert.deepEqual(overlay.errors, []);
      await overlay.context.close();

      const ball = await openIn(code, "/floating-ball.html", "floating", { width: 160, height: 160 });
      assert.equal(await ball.page.locator(".item[data-action=subtitle]").getAttribute("title"), texts.subtitles);
      await ball.page.click("#ball", { position: { x: 28, y: 28 } });
      await movesDone(ball.page);
      await ball.page.hover(".item[data-action=main]");
      await ball.page.locator("#tip").getByText(texts.main, { exact: true }).waitFor();
      assert.deepEqual(ball.errors, []);
      await ball.context.close();

      // Nothing pending: the page renders empty and asks to print once; the hint stays.
      const print = await openIn(code, "/print-summary.html", "summary-print", { width: 840, height: 600 });
      assert.equal(await print.page.locator("#hint").textContent(), texts.hint);
      assert.deepEqual(print.errors, []);
      await print.context.close();
    });
  }

  it("an open overlay follows a language chosen in the main window", async () => {
    const { page, context, errors } = await openIn("en", "/subtitle-overlay.html", "subtitle-overlay", { width: 800, height: 227 });
    await invoke(page, "clear_subtitle_segments");
    await page.locator(".placeholder").getByText(WINDOW_TEXTS.en.idle, { exact: true }).waitFor();
    // Another document of the same origin stores the choice, as the main window's picker does.
    const main = await context.newPage();
    await main.goto(host.origin + "/floating-ball.html");
    await main.evaluate((value) => localStorage.setItem("quorumlane-language", value), storedLanguage("ja"));
    await page.locator(".placeholder").getByText(WINDOW_TEXTS.ja.idle, { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), "ja-JP");
    assert.equal(await page.title(), WINDOW_TEXTS.ja.title);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("stalled native calls", () => {
  it("the overlay and the ball send no new poll while their previous one is unanswered", async () => {
    // The overlay's first read is answered (it starts its timers after it); the ball's first
    // sync already stalls.
    for (const [route, label, held, from, period, others] of [
      ["/subtitle-overlay.html", "subtitle-overlay", "get_subtitle_segments", 2, 200, []],
      ["/floating-ball.html", "floating", "get_mic_mute", 1, 2000, ["is_recording", "get_recording_state", "get_subtitle_window_state"]],
    ]) {
      const { page, context, errors } = await openWindowPage(route, label, { width: 300, height: 200 }, { [held]: from });
      const ticks = await until(() => page.evaluate((p) => window.__ticks[p] ?? 0, period), (n) => n >= 4, 30000);
      assert.ok(ticks >= 4, `${label} keeps ticking`);
      assert.equal((await sent(page, held)).length, from, `${label} sends ${held} again while it is unanswered`);
      for (const cmd of others) assert.equal((await sent(page, cmd)).length, 1, `${label} sends ${cmd} while its sync is unanswered`);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });
});
