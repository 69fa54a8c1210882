// The translate, translation models and speech pages against the test host's real commands,
// with a loopback remote service (model list, speech synthesis) and a streaming chat service.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium, startHost } from "./host.mjs";
import { caughtUp, finishOnboarding, invoke, noSidewaysScroll, openPage, resizeTo, sent, settled, sharedTab, shot, tallShot, until } from "./pagekit.mjs";
import { startSpeechService, startStreamingChat } from "./peers_speech.mjs";

const MODELS = [
  { id: "mimo-v2.5-tts", kind: "tts", display_name: "MiMo TTS", recommended: true, price: 0.0125, languages: "中文、英文|Chinese, English" },
  { id: "mimo-v2.5-tts-voicedesign", kind: "tts", display_name: "MiMo Voice Design", price: 0.02 },
  { id: "supertonic-3", kind: "tts", display_name: "Supertonic 3", languages: "31 种语言 · 自托管|31 languages · self-hosted", voices: [] },
  { id: "qwen-mt", kind: "translate", display_name: "Qwen MT", usage: "translate", recommended: true, price: 0.00001, languages: "中英日韩|zh, en, ja, ko" },
];
// The native side writes "翻译模型未安装，请先到设置页下载 OPUS-MT 翻译模型。"; the English page shows it in English.
const OPUS_MISSING = "The translation model is not installed. Download the OPUS-MT model in Settings → Local models first.";
const DEFAULTS_KEY = "quorumlane-tts-default-voice-by-lang";

let host;
let browser;
let dataDir;
let speech;
let chat;
let tab;

before(async () => {
  dataDir = mkdtempSync(path.join(tmpdir(), "ql-translate-"));
  speech = await startSpeechService(MODELS);
  chat = await startStreamingChat();
  const config = path.join(dataDir, ".config", "quorumlane");
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, "remote_asr_config.json"), JSON.stringify({ endpoint: speech.url, model: "" }));
  writeFileSync(path.join(config, "models_dir.json"), JSON.stringify(path.join(dataDir, "models")));
  // The two start side by side: each spends part of its start waiting.
  [host, browser] = await Promise.all([startHost({ dataDir }), launchChromium()]);
  tab = await sharedTab(browser, host);
  await finishOnboarding(browser, host, tab);
});

after(async () => {
  chat?.release();
  await browser?.close();
  await host?.stop();
  for (const peer of [speech, chat]) await peer?.close();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

const toastWith = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text });
const output = (page) => page.getByTestId("output");
/** Waits until the output pane shows exactly `text`. */
async function outputShows(page, text) {
  assert.equal(await until(() => output(page).innerText(), (v) => v === text, 15000), text);
}

/** Lets the held stream go on; waits for it to reach its hold first, as the page can show a delta before. */
async function releaseHeld() {
  assert.equal(await until(() => chat.held(), (n) => n === 1), 1);
  chat.release();
}

async function setRemote(page, enabled) {
  await invoke(page, "set_remote_enabled", { enabled });
}

/** The elements Tab reaches from the top of the page, by accessible name or test id. */
async function tabStops(page, count) {
  await page.locator("body").click({ position: { x: 2, y: 2 } });
  const names = [];
  for (let i = 0; i < count; i++) {
    await page.keyboard.press("Tab");
    names.push(await page.evaluate(() => {
      const e = document.activeElement;
      return e?.getAttribute("data-testid") || e?.getAttribute("aria-label") || e?.textContent?.trim() || e?.tagName;
    }));
  }
  return names;
}

describe("translate page", () => {
  it("opens with the native engine and target, and reports a missing local model", async () => {
    const { page, context, errors } = await tab.bridge();
    await invoke(page, "set_translation_engine", { engine: "opus" });
    await invoke(page, "set_translation_target_lang", { lang: "ja" });
    await context.close();

    const { page: p, context: c, errors: e2 } = await tab.open("/translate/");
    // English interface with opus: a native "ja" becomes "zh" and is written back.
    assert.deepEqual(await until(() => sent(p, "set_translation_target_lang"), (v) => v.length > 0), [{ lang: "zh" }]);
    const frames = (await p.evaluate(() => window.__sent.map((f) => f.cmd)))
      .filter((cmd) => ["get_translation_engine", "set_translation_home_lang", "get_translation_target_lang"].includes(cmd));
    assert.deepEqual(frames, ["get_translation_engine", "set_translation_home_lang", "get_translation_target_lang"]);
    assert.deepEqual(await sent(p, "set_translation_home_lang"), [{ lang: "en" }]);
    await p.getByTestId("target-label").getByText("Chinese").waitFor();

    // Blank input: auto-detect, Translate disabled, the shortcut does nothing.
    await p.getByTestId("source-label").getByText("Auto-detect").waitFor();
    await p.getByLabel(/Enter Chinese or English/).fill("   ");
    assert.equal(await p.getByRole("button", { name: "Translate", exact: true }).isDisabled(), true);
    await p.getByText("3 chars").waitFor();
    await p.keyboard.press("Control+Enter");
    await shot(p, "translate-empty");

    await p.getByLabel(/Enter Chinese or English/).fill("hello world");
    await p.keyboard.press("Control+Enter");
    const [call] = await until(() => sent(p, "translate_text"), (v) => v.length > 0);
    assert.equal(call.text, "hello world");
    assert.equal(call.direction, "auto");
    assert.equal(call.target, "zh");
    assert.match(call.requestId, /^[0-9a-f-]{36}$/);
    const failed = toastWith(p, "Translation failed");
    await failed.getByText(OPUS_MISSING).waitFor();
    await p.getByTestId("model-missing").getByText("Translation model not installed").waitFor();
    await p.getByText("Translation will appear here").waitFor();
    await shot(p, "translate-model-missing");
    assert.deepEqual([...errors, ...e2], []);
    await c.close();
  });

  it("streams through the custom API, cancels, reads aloud and saves the clip", async () => {
    // A context of its own: in the suite's tab this flow's stream ended empty now and then
    // under load (not understood yet).
    const { page, context, errors } = await openPage(browser, host, "/translate/");
    await setRemote(page, false);
    await page.getByTestId("engine-button").click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Cloud models").waitFor();
    const card = dialog.getByRole("button", { name: /Custom API/ });
    await card.getByText(/Not configured/).waitFor();
    assert.equal(await dialog.getByText("Local models").count(), 0);
    await shot(page, "translate-dialog-remote-off");
    // Not configured yet: the card leads to the settings and the engine stays.
    await card.click();
    await page.waitForURL(/\/settings\/\?tab=customApi$/);
    assert.deepEqual(await sent(page, "set_translation_engine"), []);

    await invoke(page, "summary_save_config", { config: { protocol: "openai", endpoint: `${chat.url}/v1`, apiKey: "sk-test", model: "chat-small" } });
    await setRemote(page, true);
    // Chinese input towards English: a Chinese target would hand the text back unchanged.
    await invoke(page, "set_translation_target_lang", { lang: "en" });
    await page.goto(`${host.origin}/translate/`);
    // The local engine has no model: its banner shows until another engine is chosen.
    await page.getByLabel(/Enter Chinese or English/).fill("hello");
    await page.getByRole("button", { name: "Translate", exact: true }).click();
    await page.getByTestId("model-missing").waitFor();
    await page.getByTestId("engine-button").click();
    await dialog.getByRole("button", { name: /Qwen MT/ }).getByText("Supported: zh, en, ja, ko").waitFor();
    await dialog.getByText(`${chat.url}/v1 · chat-small`).waitFor();
    await shot(page, "translate-dialog-cloud");
    await dialog.getByRole("button", { name: /Custom API/ }).click();
    assert.deepEqual(await sent(page, "set_translation_engine"), [{ engine: "custom-api" }]);
    await page.getByTestId("engine-button").getByText("Custom API").waitFor();
    await page.getByTestId("model-missing").waitFor({ state: "detached" });
    // Its toast goes by itself; the failure later in the flow raises its own.
    await toastWith(page, OPUS_MISSING).waitFor({ state: "detached", timeout: 30000 });

    // Delta by delta, then the final text.
    chat.plans.push({ deltas: ["Bon", "jour", " le monde"], holdAt: [1, 2] });
    await page.getByLabel(/Enter Chinese or English/).fill("你好世界");
    await page.getByRole("button", { name: "Translate", exact: true }).click();
    await outputShows(page, "Bon");
    await page.getByRole("button", { name: "Cancel" }).waitFor();
    await shot(page, "translate-streaming");
    await releaseHeld();
    await outputShows(page, "Bonjour");
    await releaseHeld();
    await outputShows(page, "Bonjour le monde");
    await page.getByRole("button", { name: "Translate", exact: true }).waitFor();

    // Cancel restores the earlier output; the rest of the stream changes nothing.
    chat.plans.push({ deltas: ["Hallo", " Welt"], holdAt: [1] });
    await page.getByLabel(/Enter Chinese or English/).fill("早上好");
    await page.getByRole("button", { name: "Translate", exact: true }).click();
    await outputShows(page, "Hallo");
    const closedBefore = chat.closedEarly();
    await page.getByRole("button", { name: "Cancel" }).click();
    await outputShows(page, "Bonjour le monde");
    assert.deepEqual(await sent(page, "cancel_translate_text"), [{ requestId: (await sent(page, "translate_text")).at(-1).requestId }]);
    // The chat request ends with the cancel: the service sees its connection closed.
    assert.equal(await until(() => chat.closedEarly(), (n) => n === closedBefore + 1), closedBefore + 1);
    await releaseHeld();
    await until(() => chat.held(), (n) => n === 0);
    // The cancelled request's answer is the last the native side says of it.
    await settled(page);
    await caughtUp(page);
    assert.equal(await output(page).innerText(), "Bonjour le monde");

    // A native failure keeps the earlier output.
    await invoke(page, "set_translation_engine", { engine: "opus" });
    await page.getByRole("link", { name: "Models & Settings" }).click();
    await page.getByRole("link", { name: "Back to Translate" }).click();
    await page.getByTestId("engine-button").getByText("OPUS-MT (Local)").waitFor();
    await page.getByRole("button", { name: "Translate", exact: true }).click();
    await toastWith(page, OPUS_MISSING).waitFor();
    assert.equal(await output(page).innerText(), "Bonjour le monde");
    await invoke(page, "set_translation_engine", { engine: "custom-api" });
    await page.getByRole("link", { name: "Models & Settings" }).click();
    await page.getByRole("link", { name: "Back to Translate" }).click();
    await page.getByTestId("engine-button").getByText("Custom API").waitFor();

    // Read the translation aloud in Traditional Chinese.
    await page.getByLabel("Target language").click();
    await page.getByRole("option", { name: "Traditional Chinese" }).click();
    assert.deepEqual((await sent(page, "set_translation_target_lang")).at(-1), { lang: "zh-Hant" });
    await page.getByRole("button", { name: "Play translation" }).click();
    await page.getByTestId("clip-player").waitFor();
    assert.deepEqual((await sent(page, "tts_synthesize")).at(-1),
      { text: "Bonjour le monde", voice: "冰糖", model: "mimo-v2.5-tts", instructions: null, language: "zh-Hant" });
    assert.deepEqual(speech.state.speech.at(-1).body, { input: "Bonjour le monde", model: "mimo-v2.5-tts", voice: "冰糖", language: "zh-hant" });
    assert.match(await page.locator("audio").getAttribute("src"), /^blob:/);
    await shot(page, "translate-player");

    const saveDir = path.join(dataDir, "saved");
    await host.send(`save-answer ${JSON.stringify(saveDir)}`, "queued save-answer");
    await page.getByRole("button", { name: "Download" }).click();
    const saved = toastWith(page, "Audio saved to");
    await saved.waitFor();
    const [save] = await sent(page, "save_tts_audio");
    assert.match(save.suggestedName, /^zel_tts_target_\d+$/);
    assert.equal(save.mime, "audio/wav");
    assert.equal(save.lang, "en");
    assert.equal(save.audioBase64, speech.wav.toString("base64"));
    const file = path.join(saveDir, `${save.suggestedName}.wav`);
    await saved.getByText(`Audio saved to ${file}`).waitFor();
    assert.deepEqual(readFileSync(file), speech.wav);
    await saved.waitFor({ state: "detached", timeout: 10000 });

    await host.send("save-answer null", "queued save-answer");
    await page.getByRole("button", { name: "Download" }).click();
    await until(() => sent(page, "save_tts_audio"), (v) => v.length === 2);
    await page.getByRole("button", { name: "Download" }).waitFor();
    await settled(page);
    assert.equal(await page.locator("[data-sonner-toast]").count(), 0);

    // Keyboard: Tab reaches the target select, the engine button, play, copy and download.
    const stops = await tabStops(page, 40);
    for (const stop of ["Target language", "engine-button", "Play translation", "Copy", "Download"]) assert.ok(stops.includes(stop), `${stop} in ${stops}`);
    await resizeTo(page, { width: 900, height: 600 });
    const src = await page.getByTestId("source-pane").boundingBox();
    const tgt = await page.getByTestId("target-pane").boundingBox();
    assert.ok(tgt.y >= src.y + src.height - 1, "the panes stack");
    assert.equal(await noSidewaysScroll(page), true);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("translate page with an answer the filter empties", () => {
  it("says why nothing is shown, in every language", async () => {
    const { page: bridge } = await tab.bridge();
    const engine = await invoke(bridge, "get_translation_engine");
    const target = await invoke(bridge, "get_translation_target_lang");
    const remoteOn = await invoke(bridge, "get_remote_enabled");
    await invoke(bridge, "summary_save_config", { config: { protocol: "openai", endpoint: `${chat.url}/v1`, apiKey: "sk-test", model: "chat-small" } });
    await setRemote(bridge, true);
    await invoke(bridge, "set_translation_engine", { engine: "custom-api" });
    await invoke(bridge, "set_translation_target_lang", { lang: "zh" });
    const LANGS = [
      ["en", "Translation failed", "The model gave no translation in the target language (its answer was empty, or was filtered because it only repeated the original or only explained). Try again or use another translation engine."],
      ["zh", "翻译失败", "模型没有给出目标语言的译文（回答为空，或只重复了原文、只有说明而被过滤），请重试或换用其他翻译引擎"],
      ["zh-Hant", "翻譯失敗", "模型沒有給出目標語言的譯文（回答為空，或只重複了原文、只有說明而被過濾），請重試或改用其他翻譯引擎"],
      ["ja", "翻訳できませんでした", "モデルが目的の言語の訳文を出しませんでした（回答が空だったか、原文の繰り返しや説明だけだったためフィルターされました）。もう一度試すか、別の翻訳エンジンを使ってください。"],
      ["ko", "번역 실패", "모델이 대상 언어의 번역문을 내지 않았습니다(답이 비었거나, 원문만 반복했거나 설명만 있어 걸러졌습니다). 다시 시도하거나 다른 번역 엔진을 사용하세요."],
    ];
    try {
      for (const [language, title, reason] of LANGS) {
        // The model hands the English text back instead of translating it into Chinese.
        chat.plans.push({ deltas: ["Good ", "morning"] });
        const storage = { "quorumlane-language": JSON.stringify({ state: { language }, version: 0 }) };
        const { page, context, errors } = await tab.open("/translate/", { storage });
        await page.locator("textarea").fill("Good morning");
        await page.getByTestId("translate-button").click();
        await toastWith(page, title).getByText(reason, { exact: true }).waitFor();
        // The echo is not passed off as the translation.
        assert.equal((await output(page).innerText()).includes("Good morning"), false, language);
        assert.deepEqual(errors, [], language);
        await context.close();
      }
    } finally {
      const { page: after } = await tab.bridge();
      await invoke(after, "set_translation_engine", { engine });
      await invoke(after, "set_translation_target_lang", { lang: target });
      await setRemote(after, remoteOn === true);
    }
  });
});

describe("speech page", () => {
  it("cancels a generation the service does not answer, and drops its late answer", async () => {
    const { page, context, errors } = await tab.open("/tts/");
    await page.getByRole("tab", { name: "MiMo TTS" }).waitFor({ timeout: 15000 });
    await page.getByLabel("Enter text to synthesize…").fill("Nobody answers");
    const release = speech.holdSpeech();
    const before = speech.state.speech.length;
    try {
      await page.getByRole("button", { name: "Generate", exact: true }).click();
      assert.equal(await until(() => speech.state.speech.length, (n) => n === before + 1), before + 1);
      await page.getByRole("button", { name: "Cancel", exact: true }).click();
      await page.getByRole("button", { name: "Generate", exact: true }).waitFor();
      assert.equal(await page.getByRole("button", { name: "Generate", exact: true }).isEnabled(), true);
      assert.equal(await page.getByLabel("Enter text to synthesize…").inputValue(), "Nobody answers");
    } finally {
      release();
    }
    // The answer comes after all: the page shows no clip and no failure for it.
    await settled(page);
    assert.equal(await page.getByTestId("clip-player").count(), 0);
    assert.equal(await page.locator("[data-sonner-toast]").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("uses the service's speech models when it names them otherwise", async () => {
    const listed = speech.state.models;
    speech.state.models = [
      { id: "mimo-v3-tts", kind: "tts", display_name: "MiMo TTS 3", price: 0.0125 },
      { id: "mimo-v3-tts-voicedesign", kind: "tts", display_name: "MiMo Voice Design 3", price: 0.02 },
      { id: "supertonic-4", kind: "tts", display_name: "Supertonic 4", voices: [] },
    ];
    try {
      const { page, context, errors } = await tab.open("/tts/");
      await page.getByRole("tab", { name: "MiMo TTS" }).waitFor({ timeout: 15000 });
      await page.getByLabel("Enter text to synthesize…").waitFor();
      assert.equal(await page.getByText("No remote TTS model available", { exact: false }).count(), 0);
      await page.getByLabel("Enter text to synthesize…").fill("你好");
      await page.getByRole("button", { name: "Generate", exact: true }).click();
      await page.getByTestId("clip-player").waitFor();
      assert.equal((await sent(page, "tts_synthesize")).at(-1).model, "mimo-v3-tts");
      assert.equal(speech.state.speech.at(-1).body.model, "mimo-v3-tts");
      await page.getByRole("tab", { name: "Supertonic" }).click();
      await page.getByLabel("Enter text to synthesize…").waitFor();
      assert.equal(await page.getByText("No remote TTS model available", { exact: false }).count(), 0);
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      speech.state.models = listed;
    }
  });

  it("loads, generates with MiMo, sets and restores default voices", async () => {
    const releaseModels = speech.holdModels();
    const { page, context, errors } = await tab.open("/tts/");
    await page.getByText("Loading…").waitFor();
    await shot(page, "speech-loading");
    releaseModels();
    await page.getByRole("tab", { name: "MiMo TTS" }).waitFor({ timeout: 15000 });
    await page.getByTestId("intro-mimo").getByText("12.5 credits / 1000 chars").waitFor();
    await page.getByTestId("intro-supertonic").getByText("31 languages", { exact: true }).waitFor();

    await page.getByLabel("Enter text to synthesize…").fill("你好，欢迎使用");
    await page.getByRole("button", { name: "Generate", exact: true }).click();
    await page.getByTestId("clip-player").waitFor();
    assert.deepEqual((await sent(page, "tts_synthesize")).at(-1),
      { text: "你好，欢迎使用", voice: "冰糖", model: "mimo-v2.5-tts", instructions: null, language: "zh" });
    // The new clip plays by itself and the player names its length (the 0.3 s tone).
    await page.waitForFunction(() => {
      const a = document.querySelector("[data-testid=clip-player] audio");
      return a !== null && (!a.paused || a.ended) && a.currentTime > 0;
    });
    assert.equal(await page.getByTestId("clip-duration").innerText(), "0:01");
    assert.equal(await page.getByText(/playback was blocked/).count(), 0);

    // Keyboard: a voice button is reached by Tab and Enter selects it.
    await page.getByTestId("voice-Milo").focus();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "voice-Dean");
    await page.keyboard.press("Enter");
    assert.equal(await page.getByTestId("voice-Dean").getAttribute("aria-pressed"), "true");

    await page.getByTestId("voice-茉莉").click();
    await tallShot(page, "speech-mimo-voice", 1400);
    await page.getByRole("button", { name: "Set as default for 中文" }).click();
    await toastWith(page, "Default voice set to 茉莉").waitFor();
    assert.deepEqual(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), DEFAULTS_KEY)), { zh: { model: "mimo-v2.5-tts", voice: "茉莉" } });
    await page.getByTestId("current-default").getByText("Current default for 中文: 茉莉").waitFor();
    await page.getByRole("textbox", { name: /e\.g\. a calm/ }).fill("a calm voice");
    await page.getByLabel("Text to read with the designed voice…").fill("Hello there");
    await page.getByTestId("voice-design").scrollIntoViewIfNeeded();
    await shot(page, "speech-voice-design");
    await page.getByRole("button", { name: "Design & preview" }).click();
    await until(() => sent(page, "tts_synthesize"), (v) => v.length === 2);
    assert.deepEqual((await sent(page, "tts_synthesize")).at(-1),
      { text: "Hello there", voice: null, model: "mimo-v2.5-tts-voicedesign", instructions: "a calm voice", language: "zh" });

    await page.getByRole("tab", { name: "Supertonic 3" }).click();
    await page.getByTestId("voice-9").getByText("Male voice").waitFor();
    await page.getByTestId("voice-0").getByText("Female voice").waitFor();
    assert.equal(await page.getByTestId("voice-0").getAttribute("aria-pressed"), "true");
    await tallShot(page, "speech-supertonic-fallback", 1200);

    await page.getByRole("tab", { name: "Default voices" }).click();
    const zhRow = page.getByTestId("default-row-zh");
    await zhRow.getByText("Custom").waitFor();
    await page.getByTestId("default-row-en").getByText("Supertonic 3").waitFor();
    await tallShot(page, "speech-defaults-custom", 1900);
    await page.getByRole("button", { name: "Restore all to default" }).click();
    await toastWith(page, "All languages restored to default").waitFor();
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), DEFAULTS_KEY), "{}");
    await zhRow.getByText("Default").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("uses a stored default when the translate page reads aloud", async () => {
    const storage = { [DEFAULTS_KEY]: JSON.stringify({ zh: { model: "mimo-v2.5-tts", voice: "白桦", instructions: "slow" } }) };
    const { page, context, errors } = await tab.open("/translate/", { storage });
    await page.getByLabel(/Enter Chinese or English/).fill("早上好，世界");
    await page.getByRole("button", { name: "Play source" }).click();
    await page.getByTestId("clip-player").waitFor();
    assert.deepEqual((await sent(page, "tts_synthesize")).at(-1),
      { text: "早上好，世界", voice: "白桦", model: "mimo-v2.5-tts", instructions: "slow", language: "zh" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows the native reason without the remote service, and Retry loads the list", async () => {
    const { page, context, errors } = await tab.bridge();
    await setRemote(page, false);
    await context.close();
    speech.state.models = MODELS.map((m) => (m.id === "supertonic-3" ? { ...m, voices: [{ id: "F1", gender: "female" }, { id: "M1", gender: "male" }] } : m));
    const { page: p, context: c, errors: e2 } = await tab.open("/tts/");
    const box = p.getByTestId("no-models");
    await box.getByText("No remote TTS model available", { exact: false }).waitFor();
    const reason = await box.getByTestId("no-models-reason").innerText();
    assert.match(reason, /: .+/);
    await shot(p, "speech-no-models");
    await setRemote(p, true);
    await box.getByRole("button", { name: "Retry" }).click();
    await p.getByRole("tab", { name: "Supertonic 3" }).click();
    await p.getByTestId("voice-M1").getByText("Male voice").waitFor();
    await resizeTo(p, { width: 900, height: 600 });
    assert.equal(await noSidewaysScroll(p), true);
    assert.deepEqual([...errors, ...e2], []);
    await c.close();
  });
});

describe("translation models page", () => {
  it("hides the speech section without the remote service and resets an unsupported target", async () => {
    // Both OPUS-MT directions count as installed once their files are there.
    for (const dir of ["opus-mt-zh-en", "opus-mt-en-zh"]) {
      mkdirSync(path.join(dataDir, "models", dir), { recursive: true });
      for (const f of ["encoder_model_int8.onnx", "decoder_model_merged_int8.onnx", "tokenizer.json"]) writeFileSync(path.join(dataDir, "models", dir, f), "x");
    }
    const { page, context, errors } = await tab.bridge();
    await setRemote(page, false);
    await invoke(page, "set_translation_engine", { engine: "custom-api" });
    await context.close();

    const { page: p, context: c, errors: e2 } = await tab.open("/translate/");
    await p.getByTestId("engine-button").getByText("Custom API").waitFor();
    await p.getByLabel("Target language").click();
    await p.getByRole("option", { name: "Japanese" }).click();
    await until(() => sent(p, "set_translation_target_lang"), (v) => v.some((a) => a.lang === "ja"));
    await p.getByRole("link", { name: "Models & Settings" }).click();
    await p.getByText("Translation Models").waitFor();
    const opus = p.getByRole("button", { name: /OPUS-MT \(Local\)/ });
    await opus.waitFor();
    assert.equal(await p.getByTestId("tts-section").count(), 0);
    await tallShot(p, "models-page-no-speech", 1100);
    const before = (await sent(p, "set_translation_target_lang")).length;
    await opus.click();
    await until(() => sent(p, "set_translation_target_lang"), (v) => v.length > before);
    assert.deepEqual((await sent(p, "set_translation_target_lang")).slice(before), [{ lang: "zh" }]);
    assert.deepEqual((await sent(p, "set_translation_engine")).at(-1), { engine: "opus" });
    assert.equal(await opus.getAttribute("aria-pressed"), "true");

    await setRemote(p, true);
    await p.reload();
    await p.getByTestId("tts-section").waitFor();
    await p.getByTestId("default-voice").getByText("Default voice (中文): 冰糖").waitFor();
    await tallShot(p, "models-page-speech", 1300);
    assert.ok(existsSync(path.join(dataDir, "models", "opus-mt-zh-en")));
    assert.deepEqual([...errors, ...e2], []);
    await c.close();
  });
});
