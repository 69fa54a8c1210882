// The whole update cycle from the banner: a loopback HTTPS feed, a package signed with
// minisign, the test host's real updater installing into a private tree, and the restart target.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium, startHost } from "./host.mjs";
import { finishOnboarding, sent, settled, sharedTab, shot, until } from "./pagekit.mjs";
import { startRemoteService } from "./peers.mjs";
import { makeCerts, makeKey, makePackage, startFeed } from "./peers_updates.mjs";

let host;
let browser;
let dataDir;
let remote;
let feed;
let root;
let restartFile;
let signedPackage;
let tab;

before(async () => {
  dataDir = mkdtempSync(path.join(tmpdir(), "ql-update-install-"));
  const certs = makeCerts(path.join(dataDir, "tls"));
  const key = makeKey(path.join(dataDir, "keys"));
  const pkg = makePackage(path.join(dataDir, "package"), "#!/bin/sh\necho new quorumlane\n", 256 * 1024);
  signedPackage = { bytes: readFileSync(pkg), signature: key.sign(pkg) };
  feed = await startFeed(certs);
  root = path.join(dataDir, "install");
  mkdirSync(path.join(root, "bin"), { recursive: true });
  mkdirSync(path.join(root, "share", "quorumlane"), { recursive: true });
  writeFileSync(path.join(root, "share", "quorumlane", ".quorumlane-install"), "quorumlane\n");
  writeFileSync(path.join(root, "bin", "quorumlane"), "old");
  restartFile = path.join(dataDir, "restart.txt");

  remote = await startRemoteService({
    "/latest-version": { version: "0.2.10", release_notes: "", download_url: "", published_at: "2026-12-01" },
    "/announcements": { items: [] },
  });
  mkdirSync(path.join(dataDir, ".config", "quorumlane"), { recursive: true });
  writeFileSync(path.join(dataDir, ".config", "quorumlane", "remote_asr_config.json"), JSON.stringify({ endpoint: remote.url, model: "" }));
  // The two start side by side: each spends part of its start waiting.
  [host, browser] = await Promise.all([startHost({
    dataDir,
    args: ["--updater-feed", `${feed.url}/latest.json`, "--updater-pubkey", key.publicBase64, "--updater-ca", certs.ca,
      "--install-root", root, "--restart-file", restartFile],
  }), launchChromium()]);
  tab = await sharedTab(browser, host);
  await finishOnboarding(browser, host, tab);
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await remote?.close();
  await feed?.close();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

const feedFor = (version) => ({
  version,
  notes: "Faster start",
  pub_date: "2026-12-01T00:00:00Z",
  platforms: { "linux-x86_64": { url: `${feed.url}/pkg.tar.gz`, signature: signedPackage.signature } },
});

describe("update banner with the updater", () => {
  it("offers no install while the feed has nothing newer", async () => {
    feed.state.feed = feedFor("0.2.1");
    const { page, context, errors } = await tab.open("/");
    const banner = page.getByTestId("update-banner");
    await banner.getByText("New version v0.2.10 available (current v0.2.1)").waitFor();
    await until(() => Promise.resolve(feed.state.requests.filter((r) => r === "/latest.json").length), (n) => n >= 1);
    // The check's answer has reached the page and what it changes is drawn.
    await settled(page);
    assert.deepEqual(await sent(page, "plugin:updater|check"), [{}]);
    assert.equal(await banner.getByRole("button", { name: "Update now" }).count(), 0);
    await banner.getByRole("button", { name: "Download", exact: true }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("downloads with progress, installs the new tree and restarts into the new executable", async () => {
    feed.state.feed = feedFor("0.2.10");
    feed.state.package = signedPackage.bytes;
    const { page, context, errors } = await tab.open("/");
    const banner = page.getByTestId("update-banner");
    await banner.getByText("New version v0.2.10 available (current v0.2.1)").waitFor();
    const updateNow = banner.getByRole("button", { name: "Update now" });
    await updateNow.waitFor();
    await shot(page, "banner-available");
    await updateNow.click();
    const [install] = await until(() => sent(page, "plugin:updater|download_and_install"), (s) => s.length === 1);
    assert.equal(typeof install.rid, "number");
    assert.equal(typeof install.onEvent, "number");
    // Half the package has arrived; the rest waits.
    await banner.getByText(/^Downloading (4\d|5\d)%$/).waitFor();
    await shot(page, "banner-downloading");
    feed.release();
    await banner.getByText("Installing — the app will restart automatically…").waitFor();
    await until(() => sent(page, "plugin:process|restart"), (s) => s.length === 1, 20000);
    await until(() => Promise.resolve(readFileSync(restartFile, { encoding: "utf8", flag: "a+" })), (t) => t.trim() !== "");
    assert.equal(readFileSync(restartFile, "utf8").trim(), path.join(root, "bin", "quorumlane"));
    assert.equal(readFileSync(path.join(root, "bin", "quorumlane"), "utf8"), "#!/bin/sh\necho new quorumlane\n");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
