// The welcome dialog on a first start against the test host's real settings table.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { hostBinary, launchChromium, startHost } from "./host.mjs";
import { caughtUp, invoke, languageStorage, noSidewaysScroll, resizeTo, sent, settled, sharedTab, shot, textRecords, until } from "./pagekit.mjs";
import { json, listen } from "./loopback.mjs";
import { startRemoteService } from "./peers.mjs";

let host;
let browser;
let dataDir;
let remote;
let scratch;
let tab;

before(async () => {
  dataDir = mkdtempSync(path.join(tmpdir(), "ql-welcome-"));
  scratch = mkdtempSync(path.join(tmpdir(), "ql-welcome-bin-"));
  remote = await startRemoteService({
    "/welcome": { title: "", body: "", updated_at: "" },
    "/notice-document": {
      items: [
        { version: 1, title: "First notice", body: "Line one\nLine two", images: ["https://cdn.example/a.png"], updated_at: "2026-05-01T08:00:00Z" },
        { version: 2, title: "Second notice", body: "More news", images: [], updated_at: "2026-05-02T08:00:00Z" },
      ],
    },
  });
  // The remote service address, as a user who set one earlier would have it.
  mkdirSync(path.join(dataDir, ".config", "quorumlane"), { recursive: true });
  writeFileSync(path.join(dataDir, ".config", "quorumlane", "remote_asr_config.json"), JSON.stringify({ endpoint: remote.url, model: "" }));
  // Models go into the private folder, never beside the checkout.
  writeFileSync(path.join(dataDir, ".config", "quorumlane", "models_dir.json"), JSON.stringify(path.join(dataDir, "models")));
  // The two start side by side: each spends part of its start waiting.
  [host, browser] = await Promise.all([startHost({ dataDir }), launchChromium()]);
  tab = await sharedTab(browser, host);
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await remote?.close();
  for (const d of [dataDir, scratch]) if (d) rmSync(d, { recursive: true, force: true });
});

const dialog = (page) => page.getByTestId("welcome-dialog");

/** A remote service that lists its models only to the one credential it knows, as a real one does. */
async function startKeyedService(credential) {
  const models = [
    { id: "file-asr", kind: "asr", mode: "file", display_name: "Keyed File ASR", price: 0, price_unit: "second" },
    { id: "keyed-llm", kind: "translate", usage: "summary", display_name: "Keyed Summary LLM", price: 0, price_unit: "token" },
  ];
  return listen((req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/health") return json(res, 200, { status: "ok" });
    if (req.headers.authorization !== `Bearer ${credential}`) return json(res, 401, { error: { message: "invalid credential" } });
    if (url.pathname === "/v1/models") return json(res, 200, models);
    json(res, 404, { error: { message: "not found" } });
  });
}

describe("welcome dialog", () => {
  it("walks a first start through consent, announcements and local models, then stays closed", async () => {
    const { page, context, errors } = await tab.open("/");
    await dialog(page).getByText("Welcome to Quorumlane").waitFor();
    const next = dialog(page).getByRole("button", { name: "Next", exact: true }).last();
    assert.equal(await next.isDisabled(), true);
    assert.equal(await dialog(page).getByText("Step 1 of 3").count(), 1);
    await page.keyboard.press("Escape");
    await caughtUp(page);
    // A closing dialog stays visible while it fades out; its state says it at once.
    assert.equal(await dialog(page).getAttribute("data-state"), "open");
    assert.equal(await dialog(page).isVisible(), true);
    await shot(page, "welcome-step0");

    // Keyboard focus stays inside the dialog.
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.querySelector('[data-testid="welcome-dialog"]').contains(document.activeElement)), true);
    }

    const consent = dialog(page).getByTestId("consent");
    await consent.click();
    await page.waitForFunction(() => (window.__sent ?? []).some((f) => f.cmd === "api_save_setting"));
    await consent.click();
    await consent.click();
    await settled(page);
    const saves = (await sent(page, "api_save_setting")).filter((a) => a.key === "legal.consent_accepted_at");
    assert.equal(saves.length, 1);
    assert.match(saves[0].value, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const stored = await invoke(page, "api_get_settings");
    assert.equal(stored["legal.consent_accepted_at"], saves[0].value);

    await next.click();
    await dialog(page).getByText("First notice").waitFor();
    assert.equal(await dialog(page).getByText("Step 1 of 2").count(), 1);
    // The picture's address is outside the page policy: its alternative text stands in.
    assert.equal(await dialog(page).getByRole("img", { name: "First notice 1" }).count(), 1);
    await dialog(page).getByRole("checkbox", { name: "Enable remote service" }).click();
    await dialog(page).getByTestId("no-asr-hint").waitFor();
    await dialog(page).getByTestId("server-health").getByText("Connected").waitFor();
    await shot(page, "welcome-step1");
    await dialog(page).getByRole("checkbox", { name: "Enable remote service" }).click();
    await dialog(page).getByTestId("no-asr-hint").waitFor({ state: "detached" });

    await dialog(page).getByRole("button", { name: "Next", exact: true }).last().click();
    await dialog(page).getByText("Local models", { exact: true }).waitFor();
    await dialog(page).getByText("OPUS-MT Chinese–English (2 models)").waitFor();
    await shot(page, "welcome-step2");

    await resizeTo(page, { width: 900, height: 600 });
    await shot(page, "welcome-900x600");
    assert.equal(await noSidewaysScroll(page), true);
    const box = await dialog(page).boundingBox();
    assert.ok(box.height <= 600 * 0.85 + 1, `dialog height ${box.height}`);
    assert.equal(await dialog(page).evaluate((e) => e.scrollHeight > e.clientHeight), true);

    await dialog(page).getByRole("button", { name: "Finish" }).click();
    await dialog(page).waitFor({ state: "detached" });
    const settings = await until(() => invoke(page, "api_get_settings"), (s) => s["welcome.seen_build"] !== undefined);
    assert.equal(settings["onboarding.completed"], "true");
    assert.equal(settings["welcome.disabled"], "true");
    assert.match(settings["welcome.seen_build"], /^\d+$/);
    assert.deepEqual(errors, []);
    await context.close();

    const again = await tab.open("/");
    await again.page.waitForFunction(() => (window.__sent ?? []).some((f) => f.cmd === "get_build_info"));
    await settled(again.page);
    assert.equal(await dialog(again.page).count(), 0);
    await again.context.close();
  });

  it("opens once more for a changed executable, and again from the settings page", async () => {
    const stamp = (await until(async () => {
      const probe = await tab.bridge();
      const v = await invoke(probe.page, "api_get_settings");
      await probe.context.close();
      return v;
    }, () => true))["welcome.seen_build"];
    await host.stop();
    // A copy of the host with a newer modification time stands for an updated program.
    mkdirSync(path.join(scratch, "bin"));
    symlinkSync(path.resolve(path.dirname(hostBinary()), "..", "lib"), path.join(scratch, "lib"));
    const copy = path.join(scratch, "bin", "ql_test_host");
    copyFileSync(hostBinary(), copy);
    const later = new Date(Date.now() + 3600_000);
    utimesSync(copy, later, later);
    host = await startHost({ dataDir, binary: copy });
    await tab.close();
    tab = await sharedTab(browser, host);

    const first = await tab.open("/");
    await dialog(first.page).getByText("Welcome to Quorumlane").waitFor();
    await dialog(first.page).getByTestId("consent").click();
    await dialog(first.page).getByRole("button", { name: "Next", exact: true }).last().click();
    await dialog(first.page).getByRole("button", { name: "Next", exact: true }).last().click();
    await dialog(first.page).getByRole("button", { name: "Finish" }).click();
    await dialog(first.page).waitFor({ state: "detached" });
    const settings = await until(() => invoke(first.page, "api_get_settings"), (s) => s["welcome.seen_build"] !== stamp);
    assert.equal(settings["welcome.seen_build"], String(Math.floor(later.getTime() / 1000)));
    await first.context.close();

    const { page, context, errors } = await tab.open("/settings/");
    await page.getByRole("button", { name: "Open welcome dialog again" }).waitFor();
    await settled(page);
    assert.equal(await dialog(page).count(), 0);
    await page.getByRole("button", { name: "Open welcome dialog again" }).click();
    await dialog(page).getByText("Step 1 of 3").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("takes the service's address beside its credential, lists the service's models, and names where both live, in every language", async () => {
    const keyed = await startKeyedService("sk-welcome");
    const shownAddress = keyed.url.replace(/^http:\/\//, "");
    try {
      for (const [code, r] of Object.entries(textRecords())) {
        const { page, context, errors } = await tab.open("/settings/", { storage: languageStorage(code) });
        await page.getByRole("button", { name: r.get("setReshowWelcome") }).click();
        await dialog(page).getByTestId("consent").click();
        await dialog(page).getByRole("button", { name: r.get("onbNext"), exact: true }).last().click();
        const enable = dialog(page).getByRole("checkbox", { name: r.get("onbRemoteEnable") });
        await enable.waitFor();
        if ((await enable.getAttribute("aria-checked")) !== "true") await enable.click();

        const address = dialog(page).getByTestId("remote-address");
        await address.getByRole("button", { name: r.get("accEditEndpoint") }).click();
        await address.getByRole("textbox", { name: r.get("accRemoteUrl") }).fill(` ${keyed.url} `);
        await address.getByRole("button", { name: r.get("comSave"), exact: true }).click();
        await address.getByTestId("server-health").getByText(`${r.get("accServerLabel")}${shownAddress}`).waitFor();
        assert.deepEqual((await sent(page, "set_remote_endpoint")).at(-1), { endpoint: keyed.url });

        // A credential the service does not know: the line says so and names where the credential is.
        const credential = dialog(page).getByTestId("remote-credential-field");
        await credential.getByLabel(r.get("setRemoteCredential")).fill("sk-stale");
        await credential.getByRole("button", { name: r.get("comSave"), exact: true }).click();
        await page.locator("[data-sonner-toast]").filter({ hasText: r.get("accCredentialSaved") }).first().waitFor();
        await address.getByRole("button", { name: r.get("accRemoteTest"), exact: true }).click();
        const refused = address.getByTestId("server-health").getByText(r.get("accCredentialRefused"), { exact: false });
        await refused.waitFor();
        const place = `${r.get("navAccount")} → ${r.get("accRemoteTitle")}`;
        assert.ok(r.get("accCredentialRefused").includes(place), `${code}: ${r.get("accCredentialRefused")}`);
        assert.equal(await dialog(page).getByTestId("remote-models").count(), 0, code);

        await credential.getByLabel(r.get("setRemoteCredential")).fill("sk-welcome");
        await credential.getByRole("button", { name: r.get("comSave"), exact: true }).click();
        const models = dialog(page).getByTestId("remote-models");
        await models.getByText("Keyed File ASR").waitFor();
        await models.getByText("Keyed Summary LLM").waitFor();
        await address.getByRole("button", { name: r.get("accRemoteTest"), exact: true }).click();
        await address.getByTestId("server-health").getByText(r.get("accConnected"), { exact: false }).waitFor();
        await shot(page, `welcome-remote-${code}`);
        await dialog(page).getByRole("button", { name: r.get("onbNext"), exact: true }).last().click();
        await dialog(page).getByRole("button", { name: r.get("onbFinish") }).click();
        await dialog(page).waitFor({ state: "detached" });

        // The place the message names is the one the page has: Account's remote service card,
        // with the address just saved.
        await page.getByRole("link", { name: r.get("navAccount") }).first().click();
        const card = page.getByTestId("remote-card");
        await card.getByRole("heading", { name: r.get("accRemoteTitle") }).waitFor();
        await card.getByTestId("server-health").getByText(`${r.get("accServerLabel")}${shownAddress}`).waitFor();
        await card.getByTestId("remote-credential-field").waitFor();
        assert.deepEqual(errors, [], code);
        await context.close();
      }
    } finally {
      await keyed.close();
    }
  });
});
