// The notice of recordings brought back after a crash: the start-up recovery may report them
// before the main page listens, and the page still shows the notice, once.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium, startHost } from "./host.mjs";
import { invoke, openBridge, sharedTab } from "./pagekit.mjs";

let host;
let browser;
let dataDir;
let tab;

before(async () => {
  dataDir = mkdtempSync(path.join(tmpdir(), "ql-recovered-"));
  // The two start side by side: each spends part of its start waiting.
  [host, browser] = await Promise.all([startHost({ dataDir }), launchChromium()]);
  tab = await onboardedTab(browser, host);
});

// A tab of the main window on `host`, once the onboarding is recorded.
async function onboardedTab(browser, host) {
  await finishOnboardingFromBarePage(browser, host);
  return sharedTab(browser, host);
}

// The onboarding is recorded from a page that does not listen to the notice (one that runs no
// app). A page of the main frame would listen too, and the host learns of its closing only
// when its socket ends: an emission made just after the close could still be handed to it.
async function finishOnboardingFromBarePage(browser, host) {
  const probe = await openBridge(browser, host);
  const info = await invoke(probe.page, "get_build_info");
  await invoke(probe.page, "api_save_setting", { key: "onboarding.completed", value: "true" });
  await invoke(probe.page, "api_save_setting", { key: "welcome.disabled", value: "true" });
  await invoke(probe.page, "api_save_setting", { key: "welcome.seen_build", value: String(info.exeModifiedUnix) });
  const listened = (await probe.page.evaluate(() => window.__sent ?? [])).filter((f) => f.cmd === "plugin:event|listen");
  assert.ok(!listened.some((f) => f.args?.event === "orphan-recordings-recovered"));
  await probe.context.close();
}

after(async () => {
  await browser?.close();
  await host?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

const NOTICE = "Recovered 1 interrupted recording(s) — you can find them in History.";

describe("recovered recordings notice", () => {
  it("reaches a page that starts listening after it was sent, and only that page", async () => {
    // No page is open: the emission finds no listener.
    await host.emit("orphan-recordings-recovered", { count: 1, recordings: [{ folder_path: "/x", title: "T" }] });

    const first = await tab.open("/");
    await first.page.getByText(NOTICE).waitFor();
    assert.equal(await first.page.getByText(NOTICE).count(), 1);
    assert.deepEqual(first.errors, []);
    await first.context.close();

    // A later page (a reload, another start of the window) does not show it again. Its own
    // subscription is seen in the frames it sends; a second notice sent then comes after
    // anything the native side could still have had for it.
    const second = await tab.open("/");
    await second.page.waitForFunction(() =>
      (window.__sent ?? []).some((f) => f.cmd === "plugin:event|listen" && f.args?.event === "orphan-recordings-recovered"),
    );
    await host.emit("orphan-recordings-recovered", { count: 2, recordings: [] });
    await second.page.getByText("Recovered 2 interrupted recording(s)", { exact: false }).waitFor();
    assert.equal(await second.page.getByText(NOTICE).count(), 0);
    await second.context.close();
  });

  it("says once where a history that could not be read was moved", async () => {
    // A start of its own, as when the program moves the database aside: the page the test
    // above closed may still listen at its host until its socket ends, and take the emission.
    const ownDir = mkdtempSync(path.join(tmpdir(), "ql-moved-aside-"));
    const own = await startHost({ dataDir: ownDir });
    try {
      const ownTab = await onboardedTab(browser, own);
      const backup = "/home/u/.local/share/com.quorumlane.app/meeting_minutes.sqlite.bak-20260101_090000";
      await own.emit("database-moved-aside", { backup_path: backup });
      const page = await ownTab.open("/");
      const text = `The history database could not be read and was moved aside to ${backup}.`;
      await page.page.getByText(text, { exact: false }).waitFor();
      assert.equal(await page.page.getByText(text, { exact: false }).count(), 1);
      assert.deepEqual(page.errors, []);
      await ownTab.close();
    } finally {
      await own.stop();
      rmSync(ownDir, { recursive: true, force: true });
    }
  });
});
