// The settings and account pages against the test host's real commands, with loopback peers:
// a model mirror, the remote service and an OpenAI-compatible chat service.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium, startHost } from "./host.mjs";
import { caughtUp, filledText, finishOnboarding, invoke, languageStorage, noSidewaysScroll, openPage, resizeTo, sent, settled, sharedTab, shot, tallShot, textRecords, until } from "./pagekit.mjs";
import { listen } from "./loopback.mjs";
import { makeArchive, startChatService, startMirror, startRemoteService } from "./peers.mjs";

const SENSE_DIR = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
const ARO_DIR = "sherpa-onnx-r-aro-480ms-streaming-zipformer-transducer-zh-en-punct-2026-06-05";

let host;
let browser;
let dataDir;
let mirror;
let remote;
let chat;
let tab;

before(async () => {
  dataDir = mkdtempSync(path.join(tmpdir(), "ql-settings-"));
  mirror = await startMirror({
    [`${SENSE_DIR}.tar.bz2`]: makeArchive(SENSE_DIR, { "model.onnx": randomBytes(1 << 20), "tokens.txt": "a 0\n" }),
    [`${ARO_DIR}.tar.bz2`]: makeArchive(ARO_DIR, {
      "encoder.onnx": randomBytes(1 << 20), "decoder.onnx": "d", "joiner.onnx": "j", "tokens.txt": "a 0\n",
    }),
  });
  remote = await startRemoteService();
  chat = await startChatService(["chat-small", "chat-large"], "sk-test-key");
  const hostsFile = path.join(dataDir, "model_hosts.json");
  writeFileSync(hostsFile, JSON.stringify({ code_host: mirror.url, code_proxy: mirror.url, hub: mirror.url, hub_mirror: mirror.url, second_hub: mirror.url }));
  mkdirSync(path.join(dataDir, ".config", "quorumlane"), { recursive: true });
  writeFileSync(path.join(dataDir, ".config", "quorumlane", "remote_asr_config.json"), JSON.stringify({ endpoint: remote.url, model: "" }));
  // Models go into the private folder, never beside the checkout.
  writeFileSync(path.join(dataDir, ".config", "quorumlane", "models_dir.json"), JSON.stringify(path.join(dataDir, "models")));
  // The log folder of the run, with one earlier run's file that the diagnostics pick up.
  mkdirSync(path.join(dataDir, "logs"));
  writeFileSync(path.join(dataDir, "logs", "quorumlane.log"), "2026-05-01T08:00:00.000Z INFO app_lib: started\n");
  // The two start side by side: each spends part of its start waiting.
  [host, browser] = await Promise.all([startHost({ dataDir, env: { QL_TEST_MODEL_HOSTS: hostsFile, APP_LOG_FILE: path.join(dataDir, "logs", "quorumlane.log") } }), launchChromium()]);
  // These pages are looked at after the onboarding: the welcome dialog stays closed.
  tab = await sharedTab(browser, host);
  await finishOnboarding(browser, host, tab);
});

after(async () => {
  mirror?.release();
  await browser?.close();
  await host?.stop();
  for (const peer of [mirror, remote, chat]) await peer?.close();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

const row = (page, id) => page.getByTestId(`model-row-${id}`);

/** Rows whose description states a size other than the one listed from the catalogue. */
async function sizeDisagreements(page) {
  const rows = await page.locator('[data-testid^="model-row-"]').evaluateAll((els) => els.map((el) => ({
    id: el.dataset.testid,
    size: el.querySelector('[data-testid="model-size"]')?.textContent ?? "",
    desc: el.querySelector('[data-testid="model-desc"]')?.textContent ?? "",
  })));
  assert.ok(rows.length >= 8 && rows.every((r) => r.size !== ""), JSON.stringify(rows));
  return rows.filter((r) => {
    const stated = /\d+(?:\.\d+)? [MG]B/.exec(r.desc);
    return stated !== null && stated[0] !== r.size;
  });
}
const toastWith = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text });

describe("local models", () => {
  it("downloads from the mirror, refuses a second job, installs and deletes", async () => {
    const { page, context, errors } = await tab.open("/settings/");
    const stale = await openPage(browser, host, "/settings/");
    await row(page, "sense-voice").getByText("Not installed").waitFor();
    await row(stale.page, "sense-voice").getByText("Not installed").waitFor();
    await stale.page.evaluate(() => (window.__dropProgress = true));

    await row(page, "sense-voice").getByRole("button", { name: "Download" }).click();
    assert.deepEqual(await sent(page, "download_model"), [{ modelId: "sense-voice", sourceIndex: null }]);
    await row(page, "sense-voice").getByTestId("stage-text").getByText(new RegExp(`^Downloading \\d+% · 127\\.0\\.0\\.1:${mirror.port}$`)).waitFor();
    assert.equal(await row(page, "sense-voice").getByText("Downloading", { exact: true }).count(), 1);

    // A page that has not heard of the job yet asks again: the native side refuses.
    await row(stale.page, "sense-voice").getByRole("button", { name: "Download" }).click();
    // The native refusal ("该模型正在下载或导入中"), in the page's language.
    await toastWith(stale.page, "This model is already being downloaded or imported").waitFor();
    await stale.context.close();

    mirror.release();
    await row(page, "sense-voice").getByText("Installed").waitFor({ timeout: 20000 });

    // The chosen source alone, by its index; the job stays held for the pictures.
    await row(page, "r-aro-480ms").getByRole("button", { name: "Links" }).click();
    await row(page, "r-aro-480ms").getByTestId("source-links").getByRole("button", { name: "Use this source" }).first().click();
    assert.deepEqual((await sent(page, "download_model")).at(-1), { modelId: "r-aro-480ms", sourceIndex: 0 });
    await row(page, "r-aro-480ms").getByText("Downloading", { exact: true }).waitFor();
    await tallShot(page, "settings-models", 1900);

    // The welcome dialog's model step shows the same job as busy.
    await page.getByRole("button", { name: "Open welcome dialog again" }).click();
    const dialog = page.getByTestId("welcome-dialog");
    await dialog.getByTestId("consent").click();
    await dialog.getByRole("button", { name: "Next", exact: true }).last().click();
    await dialog.getByRole("button", { name: "Next", exact: true }).last().click();
    await dialog.getByTestId("welcome-row-r-aro-480ms").getByRole("button", { name: "Cancel" }).waitFor();
    await shot(page, "welcome-step2-busy");
    await dialog.getByRole("button", { name: "Finish" }).click();
    await dialog.waitFor({ state: "detached" });

    await row(page, "r-aro-480ms").getByRole("button", { name: "Cancel" }).click();
    assert.deepEqual(await sent(page, "cancel_model_download"), [{ modelId: "r-aro-480ms" }]);
    mirror.release();
    await row(page, "r-aro-480ms").getByRole("button", { name: "Download" }).waitFor({ timeout: 20000 });

    // The delete asks first, in the page's language; dismissed, it deletes nothing.
    const asks = { zh: ["取消", "删除", "确定删除模型「"], "zh-Hant": ["取消", "刪除", "確定刪除模型「"], ja: ["キャンセル", "削除", "モデル「"], ko: ["취소", "삭제", "모델 “"] };
    for (const [code, [cancel, del, question]] of Object.entries(asks)) {
      const other = await openPage(browser, host, "/settings/", { storage: { "quorumlane-language": JSON.stringify({ state: { language: code }, version: 0 }) } });
      await row(other.page, "sense-voice").getByTestId("delete-model-sense-voice").click();
      assert.deepEqual(await sizeDisagreements(other.page), [], code);
      const asked = other.page.getByTestId("confirm-dialog");
      await asked.waitFor();
      assert.equal(await asked.getByTestId("confirm-dialog-cancel").textContent(), cancel, code);
      assert.equal(await asked.getByTestId("confirm-dialog-confirm").textContent(), del, code);
      assert.ok((await asked.textContent()).includes(question), code);
      await asked.getByTestId("confirm-dialog-cancel").click();
      await asked.waitFor({ state: "detached" });
      assert.deepEqual(await sent(other.page, "delete_model"), [], code);
      await other.context.close();
    }
    await row(page, "sense-voice").getByText("Installed").waitFor();
    assert.deepEqual(await sizeDisagreements(page), []);
    await row(page, "sense-voice").getByRole("button", { name: "Delete" }).click();
    const asked = page.getByTestId("confirm-dialog");
    await asked.getByText('Delete model "SenseVoice', { exact: false }).waitFor();
    assert.deepEqual(await sent(page, "delete_model"), []);
    await asked.getByTestId("confirm-dialog-confirm").click();
    await toastWith(page, "Model deleted").waitFor();
    assert.deepEqual(await sent(page, "delete_model"), [{ modelId: "sense-voice" }]);
    await row(page, "sense-voice").getByText("Not installed").waitFor();

    // A download that fails (no source has the files) names its reason on the row and in a
    // toast, and the row offers to try again.
    await row(page, "opus-mt-zh-en").getByRole("button", { name: "Download" }).click();
    const failure = row(page, "opus-mt-zh-en").getByTestId("download-failure");
    await failure.waitFor({ timeout: 60000 });
    assert.match(await failure.innerText(), /^Download failed: \S/);
    await toastWith(page, "Download failed:").first().waitFor();
    await row(page, "opus-mt-zh-en").getByText("Not installed").waitFor();
    await shot(page, "settings-download-failed");
    await row(page, "opus-mt-zh-en").getByRole("button", { name: "Retry" }).click();
    assert.equal((await sent(page, "download_model")).filter((a) => a.modelId === "opus-mt-zh-en").length, 2);
    await failure.waitFor({ timeout: 60000 });

    await resizeTo(page, { width: 900, height: 600 });
    assert.equal(await noSidewaysScroll(page), true);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("local model import", () => {
  it("refuses a file that is not the model as an import's failure, and its Retry imports again, in every language", async () => {
    const records = textRecords();
    const id = "qwen2.5-3b-instruct-q4_k_m";
    const picked = path.join(dataDir, "picked");
    mkdirSync(picked, { recursive: true });
    // Named as the 2 GB model, but 10 bytes: a download cut short, or a wrong file renamed.
    const fake = path.join(picked, "qwen2.5-3b-instruct-q4_k_m.gguf");
    writeFileSync(fake, "GGUF model");
    const notGguf = path.join(picked, "other", "qwen2.5-3b-instruct-q4_k_m.gguf");
    mkdirSync(path.dirname(notGguf), { recursive: true });
    writeFileSync(notGguf, "PK\x03\x04 a zip");
    for (const [code, r] of Object.entries(records)) {
      const { page, context, errors } = await tab.open("/settings/", { storage: languageStorage(code) });
      const modelRow = row(page, id);
      await modelRow.getByText(r.get("setNotInstalled"), { exact: true }).waitFor();
      await host.pickerAnswer(fake);
      await modelRow.getByRole("button", { name: r.get("setImport"), exact: true }).click();
      const failure = modelRow.getByTestId("download-failure");
      const tooSmall = filledText(r.get("setImportFailed"), { error: filledText(r.get("natImportSizeMismatch"), { expected: 2104932768, actual: 10 }) });
      await failure.getByText(tooSmall, { exact: true }).waitFor();
      await toastWith(page, tooSmall).waitFor();
      await modelRow.getByText(r.get("setNotInstalled"), { exact: true }).waitFor();
      // Said as an import's failure only: no "Download failed", and Download stays a download.
      const downloadFailed = r.get("setDownloadFailedReason").split("{error}")[0];
      assert.equal(await page.getByText(downloadFailed).count(), 0, code);
      assert.equal(await modelRow.getByRole("button", { name: r.get("comDownload"), exact: true }).count(), 1, code);
      await shot(page, `settings-import-failed-${code}`);

      // Retry asks for the file again: the second one is refused for its own reason.
      await host.pickerAnswer(notGguf);
      await modelRow.getByRole("button", { name: r.get("comRetry"), exact: true }).click();
      const badMagic = filledText(r.get("setImportFailed"), { error: r.get("natGgufBadMagic") });
      await failure.getByText(badMagic, { exact: true }).waitFor();
      assert.deepEqual(await sent(page, "import_model_file"), [{ modelId: id, lang: code }, { modelId: id, lang: code }]);
      assert.deepEqual(await sent(page, "download_model"), []);
      assert.equal(existsSync(path.join(dataDir, "models", "qwen2.5-3b-instruct", "qwen2.5-3b-instruct-q4_k_m.gguf")), false);
      assert.deepEqual(errors, [], code);
      await context.close();
    }
  });
});

describe("account page", () => {
  it("shows an empty account, then credits, usage, the server line and feedback", async () => {
    Object.assign(remote.state.replies, { "/usage": {}, "/ledger": { items: [] }, "/usage/tasks": { items: [] }, "/usage/by-model": { items: [] } });
    const { page, context, errors } = await tab.open("/account/");
    await page.getByTestId("credits-value").getByText("—").waitFor();
    await page.getByText("No usage records yet").waitFor();
    await page.waitForFunction(() => (window.__sent ?? []).some((f) => f.cmd === "collect_diag_log"));
    assert.deepEqual((await sent(page, "collect_diag_log"))[0], { maxFiles: 5, sinceHours: null, sinceMs: null, untilMs: null });
    // The switch shows off until the page has read the stored state: a click before would turn it on.
    await page.getByRole("checkbox", { name: "Enable remote service", checked: true }).click();
    assert.equal(await until(() => invoke(page, "get_remote_enabled"), (v) => v === false), false);
    // Switching rebuilds the card, which reads the state again: the next click goes to the new one.
    await settled(page);
    await tallShot(page, "account-off", 1300);

    Object.assign(remote.state.replies, {
      "/usage": { name: "Test user", credits: 42.5, low_balance: true },
      "/ledger": { items: [
        { id: 1, type: "gift", amount: 20, remark: "welcome", created_at: "2026-05-03 08:00:00" },
        { id: 2, type: "consume", amount: -1.25, created_at: "2026-05-02 09:00:00" },
      ] },
      "/usage/tasks": { items: [{
        task_key: "k1", task: "一次录音", started_at: "2026-05-02 08:00:00", ended_at: "2026-05-02 08:30:00",
        breakdown: [{ kind: "asr", label: "asr", units: 600, unit: "seconds", calls: 2, credits: 1.25, models: ["asr-live"] }],
      }] },
      "/usage/by-model": { items: [{ model: "asr-live", kind: "asr", calls: 2, credits: 1.25 }] },
      "/models": [{ id: "asr-live", kind: "asr", mode: "streaming", display_name: "Live ASR", price: 0.0002, price_unit: "second" }],
    });
    await page.getByRole("checkbox", { name: "Enable remote service", checked: false }).click();
    await page.getByTestId("credits-value").getByText("42.5").waitFor();
    await page.getByText("+20").waitFor();
    await page.getByText("-1.25 credits").first().waitFor();
    await page.getByRole("tab", { name: "By date" }).click();
    await page.getByText("2026-05-03").waitFor();
    await page.getByRole("tab", { name: "By model" }).click();
    await page.getByText("Live ASR").first().waitFor();
    await page.getByRole("tab", { name: "By task" }).click();
    const health = page.getByTestId("remote-card").getByTestId("server-health");
    await health.getByRole("button", { name: "Test connection" }).click();
    await health.getByText(new RegExp(`^Server: 127\\.0\\.0\\.1:${remote.port} · ✓ Connected · \\d+ms$`)).waitFor();
    await tallShot(page, "account-on", 1300);
    remote.state.healthy = false;
    await health.getByRole("button", { name: "Retest" }).click();
    await health.getByText("Connection failed. Check the address and your network.", { exact: false }).waitFor();
    remote.state.healthy = true;
    // A service that answers but refuses the credential is reachable, and the line says why it cannot be used.
    remote.state.refuseCredential = true;
    await health.getByRole("button", { name: "Retry" }).click();
    await health.getByText(`Server: 127.0.0.1:${remote.port} · ⚠ Service reachable · The service refused the credential.`, { exact: false }).waitFor();
    assert.equal(await page.getByTestId("remote-card").getByText("Online", { exact: true }).count(), 0);
    remote.state.refuseCredential = false;

    // Feedback: an empty text sends nothing; a full one carries the logs and the attached file.
    await page.getByRole("button", { name: "Submit" }).click();
    await toastWith(page, "Please enter feedback content").waitFor();
    assert.deepEqual(await sent(page, "submit_feedback"), []);
    const logFile = path.join(dataDir, "picked.log");
    writeFileSync(logFile, "2026-05-01 a line of an older run\n");
    await host.openAnswer([logFile]);
    await page.getByRole("button", { name: "Attach log files…" }).click();
    await page.getByText("picked.log").waitFor();
    assert.deepEqual((await sent(page, "plugin:dialog|open")).at(-1).options.filters, [{ name: "Log", extensions: ["log"] }]);
    await page.getByPlaceholder("Describe the problem or suggestion…").fill("  The app is great  ");
    await page.getByPlaceholder("Your email").fill("me@example.com");
    await page.getByRole("button", { name: "Submit" }).click();
    await toastWith(page, "Feedback sent, thanks!").waitFor();
    const [args] = await sent(page, "submit_feedback");
    assert.deepEqual(Object.keys(args), ["text", "screenshot", "contact", "diagLog"]);
    assert.equal(args.text, "The app is great");
    assert.equal(args.screenshot, null);
    assert.equal(args.contact, "me@example.com");
    assert.ok(args.diagLog.startsWith("==== Quorumlane 诊断日志 ===="), args.diagLog.slice(0, 80));
    assert.ok(args.diagLog.includes("==== 前端状态快照（提交反馈时生成）===="));
    assert.ok(args.diagLog.includes("==== 用户手动附加的日志文件 ===="));
    assert.equal(remote.state.feedback.at(-1).diag_log, args.diagLog);
    await resizeTo(page, { width: 900, height: 600 });
    assert.equal(await noSidewaysScroll(page), true);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("account page with the service answering errors", () => {
  const USAGE_PATHS = ["/usage", "/ledger", "/usage/tasks", "/usage/by-model"];
  const stored = (language) => ({ "quorumlane-language": JSON.stringify({ state: { language }, version: 0 }) });

  it("keeps what it showed and names the service's error, in every language", async () => {
    Object.assign(remote.state.replies, {
      "/usage": { name: "Test user", credits: 42.5 },
      "/ledger": { items: [{ id: 1, type: "gift", amount: 20, remark: "welcome", created_at: "2026-05-03 08:00:00" }] },
      "/usage/tasks": { items: [] },
      "/usage/by-model": { items: [] },
    });
    try {
      // A grant shown a moment ago stays when the refresh meets a failing service, and the page says so.
      const { page, context, errors } = await tab.open("/account/");
      await page.getByTestId("credits-value").getByText("42.5").waitFor();
      await page.getByText("+20").waitFor();
      for (const p of USAGE_PATHS) remote.state.failing[p] = 500;
      await page.getByTestId("credits-card").getByRole("button", { name: "Refresh" }).click();
      await page.getByTestId("credits-error").getByText("The balance could not be read: The gateway answered HTTP 500 Internal Server Error", { exact: true }).waitFor();
      const usage = page.getByTestId("usage-error");
      await usage.getByText("The service answered with an error, so the usage records could not be read.", { exact: true }).waitFor();
      await usage.getByText("The gateway answered HTTP 500 Internal Server Error", { exact: true }).waitFor();
      assert.equal(await page.getByTestId("credits-value").innerText(), "42.5");
      await page.getByText("+20").waitFor();
      await shot(page, "account-service-error");
      // A refused credential is named as such.
      remote.state.failing = {};
      remote.state.refuseCredential = true;
      await page.getByTestId("credits-card").getByRole("button", { name: "Refresh" }).click();
      await page.getByTestId("credits-error").getByText(
        "The balance could not be read: The gateway answered HTTP 401 Unauthorized: Authentication failed: the service refused the service credential (invalid, expired or disabled)",
        { exact: true }).waitFor();
      assert.deepEqual(errors, []);
      await context.close();
      remote.state.refuseCredential = false;

      // Opened on a failing service: no "no records", the error in the page's language.
      for (const p of USAGE_PATHS) remote.state.failing[p] = 500;
      const LANGS = [
        ["zh", "无法读取余额：网关返回 HTTP 500 Internal Server Error", "服务返回了错误，无法读取使用记录。"],
        ["zh-Hant", "無法讀取餘額：閘道器返回 HTTP 500 Internal Server Error", "服務回傳了錯誤，無法讀取使用記錄。"],
        ["ja", "残高を読み取れませんでした：ゲートウェイの応答: HTTP 500 Internal Server Error", "サービスがエラーを返したため、利用履歴を読み取れませんでした。"],
        ["ko", "잔액을 읽을 수 없습니다: 게이트웨이 응답 HTTP 500 Internal Server Error", "서비스가 오류를 반환해 사용 내역을 읽을 수 없습니다."],
      ];
      for (const [language, balanceLine, usageLine] of LANGS) {
        const { page: p, context: c, errors: e } = await tab.open("/account/", { storage: stored(language) });
        await p.getByTestId("credits-error").getByText(balanceLine, { exact: true }).waitFor();
        await p.getByTestId("usage-error").getByText(usageLine, { exact: true }).waitFor();
        assert.equal(await p.getByTestId("credits-value").innerText(), "—", language);
        assert.deepEqual(e, [], language);
        await c.close();
      }
    } finally {
      remote.state.failing = {};
      remote.state.refuseCredential = false;
    }
  });
});

describe("account page's remote service card", () => {
  it("takes the service credential beside the address, and the next request carries it", async () => {
    const { page, context, errors } = await tab.open("/account/");
    const card = page.getByTestId("remote-card");
    await card.getByTestId("remote-credential-field").waitFor();
    await card.getByLabel("Service credential").fill("sk-from-account");
    await card.getByTestId("remote-credential-field").getByRole("button", { name: "Save" }).click();
    await toastWith(page, "Service credential saved").waitFor();
    assert.equal(await card.getByLabel("Service credential").inputValue(), "");
    const seen = remote.state.auth.length;
    await page.getByTestId("credits-card").getByRole("button", { name: "Refresh" }).click();
    assert.equal(await until(() => remote.state.auth.slice(seen), (a) => a.includes("Bearer sk-from-account")).then((a) => a.includes("Bearer sk-from-account")), true);
    assert.deepEqual(errors, []);
    await context.close();

    const LANGS = [["zh", "服务凭据", "保存", "服务凭据已保存"], ["zh-Hant", "服務憑據", "儲存", "服務憑據已儲存"],
      ["ja", "サービスの認証情報", "保存", "サービスの認証情報を保存しました"], ["ko", "서비스 자격 증명", "저장", "서비스 자격 증명을 저장했습니다"]];
    for (const [language, label, save, saved] of LANGS) {
      const storage = { "quorumlane-language": JSON.stringify({ state: { language }, version: 0 }) };
      const { page: p, context: c, errors: e } = await tab.open("/account/", { storage });
      const field = p.getByTestId("remote-card").getByTestId("remote-credential-field");
      await field.getByLabel(label).fill("sk-from-account");
      await field.getByRole("button", { name: save, exact: true }).click();
      await toastWith(p, saved).waitFor();
      assert.deepEqual(e, [], language);
      await c.close();
    }
  });
});

describe("account page without its service", () => {
  it("says the service cannot be reached instead of claiming there are no records", async () => {
    const { page: bridge } = await tab.bridge();
    const enabled = await invoke(bridge, "get_remote_enabled");
    const closed = await listen((_req, res) => res.end());
    const unreachable = closed.url;
    await closed.close();  // nothing listens there any more
    await invoke(bridge, "set_remote_enabled", { enabled: true });
    await invoke(bridge, "set_remote_endpoint", { endpoint: unreachable });
    try {
      const { page, context, errors } = await tab.open("/account/");
      await page.getByTestId("usage-unreachable").getByText("The service cannot be reached, so no usage records can be shown.").waitFor({ timeout: 30000 });
      assert.equal(await page.getByText("No usage records yet").count(), 0);
      await shot(page, "account-unreachable");
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      await invoke(bridge, "set_remote_endpoint", { endpoint: remote.url });
      await invoke(bridge, "set_remote_enabled", { enabled });
    }
  });
});

describe("settings page", () => {
  it("says no models are available when the list cannot be read", async () => {
    const failList = (page) => page.addInitScript(() => (window.__failCommands = ["get_downloadable_models"]));
    const { page, context, errors } = await openPage(browser, host, "/settings/", { beforeGoto: failList });
    await page.getByTestId("no-models").getByText("No models available for download").waitFor();
    await shot(page, "settings-models-empty");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("custom chat service: fetch, test, save and read back with the key masked", async () => {
    const { page, context, errors } = await tab.open("/settings/?tab=customApi");
    const form = page.getByTestId("custom-llm-form");
    await form.waitFor();
    await tallShot(page, "settings-custom-api", 1100);
    await form.getByPlaceholder("http://192.168.1.100:8000/v1").fill(`${chat.url}/v1`);
    await form.locator('input[type="password"]').fill("sk-test-key");
    await form.getByRole("button", { name: "Fetch models" }).click();
    await form.getByTestId("fetched-models").getByText("chat-small").waitFor();
    assert.equal(await form.locator("#custom-llm-model").inputValue(), "chat-small");
    await form.getByRole("button", { name: "Test connection" }).click();
    await toastWith(page, "Connection successful").waitFor();
    await form.getByRole("button", { name: "Save" }).click();
    await toastWith(page, "Configuration saved").waitFor();
    await page.getByRole("tab", { name: "About" }).click();
    await page.getByText("Quorumlane v0.2.1").waitFor();
    await shot(page, "settings-about");
    await page.getByRole("tab", { name: "Custom LLM" }).click();
    await form.locator("#custom-llm-model").waitFor();
    await until(() => form.locator("#custom-llm-model").inputValue(), (v) => v === "chat-small");
    assert.equal(await form.getByPlaceholder("http://192.168.1.100:8000/v1").inputValue(), `${chat.url}/v1`);
    // The stored key comes back only as the mask, and the mask sent back keeps it.
    assert.equal(await form.locator('input[type="password"]').inputValue(), "••••••••");
    await form.getByRole("button", { name: "Test connection" }).click();
    // The second test's answer, whether or not the first one's toast is still up.
    await settled(page);
    await form.getByRole("button", { name: "Save" }).click();
    await until(() => sent(page, "summary_save_config"), (s) => s.length === 2);
    await form.getByRole("button", { name: "Test connection" }).click();
    await until(() => Promise.resolve(chat.seen.filter((s) => s.auth === "Bearer sk-test-key").length), (n) => n >= 3);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("audio, folders, language and the remote credential", async () => {
    const { page, context, errors } = await tab.open("/settings/");
    await page.getByRole("tab", { name: "Audio & export" }).click();
    await page.getByRole("combobox", { name: "Streaming paragraph break" }).getByText("10 sec").waitFor();
    await page.getByRole("combobox", { name: "Streaming paragraph break" }).click();
    await page.getByRole("option", { name: "20 sec" }).click();
    await until(() => sent(page, "set_flow_pause_secs"), (s) => s.length === 1);
    assert.deepEqual(await sent(page, "set_flow_pause_secs"), [{ secs: 20 }]);
    const folder = path.join(dataDir, "recordings-here");
    await host.pickerAnswer(folder);
    await page.getByRole("button", { name: "Change…" }).first().click();
    await toastWith(page, "Recording folder updated").waitFor();
    assert.deepEqual(await sent(page, "set_recording_preferences"), [{ preferences: { recordingsFolder: folder, autoSave: true } }]);
    assert.equal(await page.getByRole("textbox", { name: "Recording folder" }).inputValue(), folder);
    await shot(page, "settings-audio");

    await page.getByTestId("language-select").click();
    await page.getByRole("option", { name: "한국어" }).click();
    await until(() => sent(page, "set_translation_home_lang"), (s) => s.some((a) => a.lang === "ko"));
    assert.equal(await page.evaluate(() => localStorage.getItem("quorumlane-language")), '{"state":{"language":"ko"},"version":0}');
    await page.getByTestId("language-select").click();
    await page.getByRole("option", { name: "English" }).click();

    await page.getByRole("tab", { name: "Custom LLM" }).click();
    await page.getByTestId("remote-credential").fill("service-secret");
    await page.getByRole("button", { name: "Save", exact: true }).first().click();
    await toastWith(page, "Remote service endpoint saved").waitFor();
    assert.deepEqual((await sent(page, "api_save_setting")).filter((a) => a.key === "remote.service_credential"), [{ key: "remote.service_credential", value: "service-secret" }]);
    const settings = await invoke(page, "api_get_settings");
    assert.equal(settings["remote.service_credential"], undefined);
    // Test connection names the state: a refused credential on a service that answers is not "Offline".
    remote.state.refuseCredential = true;
    await page.getByTestId("remote-server-test").click();
    await page.getByText("Reachable · credential refused", { exact: true }).waitFor();
    remote.state.refuseCredential = false;
    await page.getByTestId("remote-server-test").click();
    await page.getByText("Online", { exact: true }).waitFor();
    await page.reload();
    // Keyboard: Tab reaches the tab bar, the switches and every row action; arrows move between tabs.
    await page.getByText("Speech recognition models").waitFor();
    const reached = new Set();
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press("Tab");
      reached.add(await page.evaluate(() => document.activeElement?.textContent?.trim() || document.activeElement?.getAttribute("aria-label") || ""));
      if (reached.has("Links")) break;
    }
    for (const name of ["Don't show again", "Open welcome dialog again", "Local models", "Change", "Clear model memory", "Import", "Import folder", "Download", "Links"]) {
      assert.ok(reached.has(name), `Tab reaches ${name}`);
    }
    await page.getByRole("tab", { name: "Local models" }).focus();
    await page.waitForFunction(() => document.activeElement?.textContent === "Local models");
    await caughtUp(page);
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => document.activeElement?.textContent === "Audio & export", null, { timeout: 5000 });
    await page.getByRole("tab", { name: "Custom LLM" }).click();
    await page.getByTestId("remote-credential").waitFor();
    assert.equal(await page.getByTestId("remote-credential").inputValue(), "");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
