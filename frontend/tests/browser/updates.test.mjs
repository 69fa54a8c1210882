// The frame's update banner, important notice, low-balance banner and announcement ticker, and
// the About tab's update rows, against the test host's real commands and a loopback remote service.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium, startHost } from "./host.mjs";
import { finishOnboarding, invoke, noSidewaysScroll, resizeTo, sent, settled, sharedTab, shot, until } from "./pagekit.mjs";
import { startRemoteService } from "./peers.mjs";

let host;
let browser;
let dataDir;
let remote;
let tab;

const message = (id, type, channel, title, body) => ({ id, type, channel, title, body, image: null, severity: "info", dismissible: true, created_at: "2026-05-01" });
const latest = (version, notes = "") => ({ version, release_notes: notes, download_url: "", published_at: "2026-05-01" });

before(async () => {
  dataDir = mkdtempSync(path.join(tmpdir(), "ql-updates-"));
  remote = await startRemoteService();
  mkdirSync(path.join(dataDir, ".config", "quorumlane"), { recursive: true });
  writeFileSync(path.join(dataDir, ".config", "quorumlane", "remote_asr_config.json"), JSON.stringify({ endpoint: remote.url, model: "" }));
  // The two start side by side: each spends part of its start waiting.
  [host, browser] = await Promise.all([startHost({ dataDir }), launchChromium()]);
  tab = await sharedTab(browser, host);
  await finishOnboarding(browser, host, tab);
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await remote?.close();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

describe("update banner", () => {
  it("names a newer version, asks the updater, and remembers \"Don't show again\"", async () => {
    remote.state.replies["/latest-version"] = latest("0.2.1");
    remote.state.replies["/announcements"] = { items: [] };
    const same = await tab.open("/");
    await same.page.waitForFunction(() => (window.__sent ?? []).filter((f) => f.cmd === "fetch_remote_messages").length >= 2);
    await settled(same.page);
    assert.equal(await same.page.getByTestId("update-banner").count(), 0);
    assert.deepEqual(await sent(same.page, "plugin:updater|check"), []);
    await same.context.close();

    remote.state.replies["/latest-version"] = latest("0.2.10", "修复|Fixes <b>and</b> speed-ups");
    const { page, context, errors } = await tab.open("/");
    const banner = page.getByTestId("update-banner");
    await banner.getByText("New version v0.2.10 available (current v0.2.1) · Fixes <b>and</b> speed-ups").waitFor();
    assert.deepEqual((await sent(page, "fetch_remote_messages"))[0], { lang: "en" });
    await page.waitForFunction(() => (window.__sent ?? []).some((f) => f.cmd === "plugin:updater|check"));
    assert.deepEqual(await sent(page, "plugin:updater|check"), [{}]);
    // This host's updater cannot check: the banner keeps its download link and offers the manual way.
    await banner.getByText("You can install manually with “Download latest” instead.").waitFor();
    assert.equal(await banner.getByRole("button", { name: "Update now" }).count(), 0);
    await shot(page, "banner-error");

    // Keyboard: Tab reaches the banner's buttons.
    await page.locator("body").click({ position: { x: 500, y: 400 } });
    const reached = [];
    for (let i = 0; i < 40 && reached.length < 3; i++) {
      await page.keyboard.press("Tab");
      const name = await page.evaluate(() => (document.activeElement?.closest('[data-testid="update-banner"]') ? document.activeElement.textContent || document.activeElement.getAttribute("aria-label") : null));
      if (name && !reached.includes(name)) reached.push(name);
    }
    assert.deepEqual(reached, ["Download", "Don't show again", "Close"]);

    await banner.getByRole("button", { name: "Download" }).click();
    await page.waitForFunction(() => (window.__sent ?? []).some((f) => f.cmd === "open_external_url"));
    assert.match((await sent(page, "open_external_url"))[0].url, /\/downloads\/quorla\//);

    await banner.getByRole("button", { name: "Don't show again" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Stop update reminders?").waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await banner.count(), 1);
    await banner.getByRole("button", { name: "Don't show again" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Confirm" }).click();
    await banner.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("zel:updateBanner.neverRemind")), "1");
    await page.reload();
    await page.waitForFunction(() => (window.__sent ?? []).some((f) => f.cmd === "fetch_remote_messages"));
    await settled(page);
    assert.equal(await banner.count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("notice, low balance and ticker", () => {
  it("come from the remote service, render remote text as text and hide when the service is off", async () => {
    remote.state.replies["/latest-version"] = latest("0.2.0");
    remote.state.replies["/important-notice"] = { text: "停机维护|Maintenance tonight <img src=x onerror=alert(1)>\nfrom 22:00", updated_at: "2026-01-01", lang: "en" };
    remote.state.replies["/usage"] = { credits: 5 };
    remote.state.replies["/announcements"] = { items: [
      message("a1", "announcement", "footer", "新功能|New feature", "Try the overlay"),
      message("a2", "update", null, "Version 0.2.10", ""),
      message("a3", "tip", "popup", "Popup only", "never in the ticker"),
    ] };
    const { page, context, errors } = await tab.open("/");
    const notice = page.getByTestId("important-notice");
    await notice.getByText("Maintenance tonight <img src=x onerror=alert(1)>", { exact: false }).waitFor();
    assert.deepEqual((await sent(page, "fetch_important_notice"))[0], { lang: "en" });
    assert.equal(await notice.locator("img").count(), 0);
    assert.match(await notice.innerText(), /^Important · Maintenance tonight <img src=x onerror=alert\(1\)>\nfrom 22:00$/);
    await shot(page, "notice");

    const low = page.getByTestId("low-credit-banner");
    await low.getByRole("button", { name: "Low balance (5 left), please top up" }).waitFor();
    await shot(page, "low-balance");

    const ticker = page.getByTestId("announcement-ticker");
    await ticker.getByText("[Announcement] New feature · Try the overlay").waitFor();
    await shot(page, "ticker");
    await ticker.getByText("[Update] Version 0.2.10", { exact: true }).waitFor({ timeout: 8000 });
    await ticker.getByText("[Announcement] New feature · Try the overlay").waitFor({ timeout: 8000 });
    assert.equal(await ticker.getByText("Popup only").count(), 0);
    await ticker.getByRole("button", { name: "Close" }).click();
    await ticker.getByText("[Update] Version 0.2.10", { exact: true }).waitFor();

    // The notice's close is remembered by its stamp; the same stamp stays hidden after a reload.
    await notice.getByRole("button", { name: "Close" }).click();
    await notice.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("zel:importantNotice.dismissed")), "2026-01-01");

    // Low balance leads to the account page; the service switched off hides the banner.
    await low.getByRole("button", { name: "Top up", exact: true }).click();
    await page.waitForURL(/\/account\/$/);
    await invoke(page, "set_remote_enabled", { enabled: false });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("zel:remote-config-changed", { detail: {} })));
    await low.waitFor({ state: "detached" });
    await invoke(page, "set_remote_enabled", { enabled: true });

    await resizeTo(page, { width: 900, height: 600 });
    assert.equal(await noSidewaysScroll(page), true);

    // Back on the frame in the same document storage: the closed stamp stays hidden.
    await page.goto(host.origin + "/");
    const lowAgain = page.getByTestId("low-credit-banner");
    await lowAgain.waitFor();
    assert.equal(await notice.count(), 0, "stamp 2026-01-01 was closed");
    // "Don't show again" mutes at the shown balance.
    await lowAgain.getByRole("button", { name: "Don't show again" }).click();
    await page.getByRole("dialog").getByText("Stop low-balance reminders?").waitFor();
    await page.getByRole("dialog").getByRole("button", { name: "Confirm" }).click();
    await lowAgain.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("zel:lowCreditBanner.muted")), '{"balance":5}');
    remote.state.replies["/important-notice"] = { text: "Maintenance moved", updated_at: "2026-01-02", lang: "en" };
    await page.reload();
    await notice.getByText("Maintenance moved").waitFor();
    await settled(page);
    assert.equal(await lowAgain.count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
    delete remote.state.replies["/important-notice"];
    delete remote.state.replies["/usage"];
  });
});

describe("about tab", () => {
  it("shows a failed check with the error line and the manual links", async () => {
    const { page, context, errors } = await tab.open("/settings/");
    await page.getByRole("tab", { name: "About" }).click();
    const row = page.getByTestId("update-row");
    await row.getByRole("button", { name: "Check for updates" }).click();
    // The status claims no cause; the line below names the real one, in the page's language.
    await row.getByText("Check failed", { exact: true }).waitFor();
    const error = await page.evaluate(() => window.__QL_INTERNALS__.invoke("plugin:updater|check", {}).then(() => "", (e) => String(e?.message ?? e)));
    // The native text stays as written for callers; the page shows it by its key.
    assert.equal(error, "the updater is not configured: this build names no update feed or key");
    const cause = "This build names no update feed, so it cannot check for updates itself. Download new versions from the website.";
    await row.getByText(`Update failed: ${[...cause].slice(0, 120).join("")}`, { exact: true }).waitFor();
    await row.getByText("You can install manually with “Download latest” instead.").waitFor();
    await row.getByRole("button", { name: "Visit website" }).click();
    await until(() => sent(page, "open_external_url"), (s) => s.length === 1);
    await shot(page, "about-update-error");
    assert.deepEqual(errors, []);
    await context.close();

    const LANGS = [
      ["zh", "检查失败", "更新失败：此版本未指定更新源，无法自行检查更新。请到官网下载新版本。"],
      ["zh-Hant", "檢查失敗", "更新失敗：此版本未指定更新來源，無法自行檢查更新。請到官網下載新版本。"],
      ["ja", "確認できませんでした", "更新に失敗しました：このビルドには更新の配信元が指定されていないため、自動で更新を確認できません。新しいバージョンはウェブサイトからダウンロードしてください。"],
      ["ko", "확인 실패", "업데이트 실패: 이 빌드에는 업데이트 피드가 지정되어 있지 않아 직접 업데이트를 확인할 수 없습니다. 새 버전은 웹사이트에서 다운로드하세요."],
    ];
    for (const [language, status, detail] of LANGS) {
      const storage = { "quorumlane-language": JSON.stringify({ state: { language }, version: 0 }) };
      const { page: p, context: c, errors: e } = await tab.open("/settings/?tab=about", { storage });
      const r = p.getByTestId("update-row");
      await r.getByRole("button").first().click();
      await r.getByText(status, { exact: true }).waitFor();
      await r.getByText(detail, { exact: true }).waitFor();
      assert.deepEqual(e, [], language);
      await c.close();
    }
  });
});
