// Every route of the main window in each interface language: English first, then the stored
// language with no table text left in English, and a 900×600 window that neither scrolls
// sideways nor cuts a navigation, tab or button label, with a 5,000-character server address.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { frontendDir, launchChromium, startHost } from "./host.mjs";
import { finishOnboarding, invoke, resizeTo, sent, settled, sharedTab, shot, until } from "./pagekit.mjs";

// The settings tabs each have their own address; the server address shows on "customApi".
const ROUTES = ["/", "/history/", "/translate/", "/translate/models/", "/tts/", "/settings/", "/settings/?tab=audio", "/settings/?tab=customApi", "/settings/?tab=about", "/account/"];

/** One record's texts by key, read from its source (values are JSON string literals). */
function record(file) {
  const texts = new Map();
  const source = readFileSync(path.join(frontendDir, "lib/i18n/texts", file), "utf8");
  for (const m of source.matchAll(/^ {2}([A-Za-z0-9]+): ("(?:[^"\\]|\\.)*"),$/gm)) texts.set(m[1], JSON.parse(m[2]));
  return texts;
}

const EN = record("en.ts");
// Texts a translated page still shows in English on purpose: names that read the same in every
// script, and the language picker's own label for English.
const ALLOWED = new Set(["Rec", "TTS", "API", "Anthropic", "MiMo TTS", "Supertonic 3", "MiMo-V2.5 TTS", "http://192.168.1.100:8000/v1", "English"]);
const ENGLISH = new Set([...EN.values()].map((t) => t.trim()).filter((t) => t !== "" && !ALLOWED.has(t)));
const LANGUAGES = { "zh-Hant": record("zh-Hant.ts"), ko: record("ko.ts"), ja: record("ja.ts"), zh: record("zh.ts") };

const LOCALE_TAGS = { en: "en-US", zh: "zh-CN", "zh-Hant": "zh-TW", ko: "ko-KR", ja: "ja-JP" };

const LONG_ADDRESS = `http://${"a".repeat(4993)}`;

let host;
let browser;
let dataDir;
let tab;

before(async () => {
  dataDir = mkdtempSync(path.join(tmpdir(), "ql-languages-"));
  // The two start side by side: each spends part of its start waiting.
  [host, browser] = await Promise.all([startHost({ dataDir }), launchChromium()]);
  tab = await sharedTab(browser, host);
  await finishOnboarding(browser, host, tab);
  // A very long server address, shown in full on the settings page, must wrap there.
  await invoke(tab.page, "set_remote_endpoint", { endpoint: LONG_ADDRESS });
  assert.equal((await invoke(tab.page, "get_remote_asr_config")).endpoint, LONG_ADDRESS);
});

after(async () => {
  await browser?.close();
  await host?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

const stored = (code) => ({ "quorumlane-language": JSON.stringify({ state: { language: code }, version: 0 }) });

/** Every visible text of the page (text nodes and field placeholders), trimmed. */
function visibleTexts(page) {
  return page.evaluate(() => {
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.nodeValue.trim();
      const el = node.parentElement;
      if (!text || !el || !el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
      // Texts only a screen reader gets (a 1-pixel clipped box) are not on screen.
      const box = el.getBoundingClientRect();
      if (box.width > 1 && box.height > 1) out.push(text);
    }
    for (const field of document.querySelectorAll("input[placeholder],textarea[placeholder]")) {
      if (field.checkVisibility() && field.placeholder.trim()) out.push(field.placeholder.trim());
    }
    return out;
  });
}

/** The document and every scrolling box that scrolls sideways, with their widths. */
function sidewaysScrolls(page) {
  return page.evaluate(() => {
    const out = [];
    for (const el of [document.documentElement, ...document.body.querySelectorAll("*")]) {
      const x = getComputedStyle(el).overflowX;
      if (el !== document.documentElement && x !== "auto" && x !== "scroll") continue;
      if (el.scrollWidth > el.clientWidth + 1 && el.checkVisibility()) out.push(`${el.tagName.toLowerCase()} (${el.scrollWidth} > ${el.clientWidth})`);
    }
    return out;
  });
}

/** Navigation links, tabs and buttons whose label does not fit their box. */
function cutLabels(page) {
  return page.evaluate(() => {
    const controls = document.querySelectorAll("header a, nav a, [role=tab], button, [role=button]");
    const cut = [];
    for (const control of controls) {
      if (!control.checkVisibility() || !control.textContent.trim()) continue;
      const boxes = [control, ...control.querySelectorAll("*")].filter((e) => [...e.childNodes].some((n) => n.nodeType === 3 && n.nodeValue.trim()));
      if (boxes.some((e) => e.scrollWidth > e.clientWidth + 1)) cut.push(control.textContent.trim());
    }
    return cut;
  });
}

async function showsLanguage(page, code) {
  const nav = (LANGUAGES[code] ?? EN).get("navHistory");
  await page.locator("header, nav").getByText(nav, { exact: true }).first().waitFor();
  // Lists and settings arrive from the native side after mount.
  await settled(page);
}

const routeName = (route) => (route === "/" ? "transcribe" : route.replace(/[^A-Za-z]+/g, " ").trim().replaceAll(" ", "-"));

describe("interface languages", () => {
  for (const code of ["zh-Hant", "ko", "ja", "zh", "en"]) {
    it(`${code}: every route renders English first, then only ${code}, and fits 900×600`, async () => {
      const problems = [];
      const screenshots = Boolean(process.env.QL_SCREENSHOT_DIR) && ["zh-Hant", "ko", "ja"].includes(code);
      const small = { width: 900, height: 600 };
      // Each route is a document of its own, loaded with the language stored, as at a start.
      const large = { width: 1100, height: 700 };
      const opened = await tab.open(ROUTES[0], { viewport: screenshots ? large : small, storage: stored(code) });
      const { page, context, errors } = opened;
      for (const route of ROUTES) {
        if (screenshots) await page.setViewportSize(large);
        const response = route === ROUTES[0] ? opened.response : await page.goto(host.origin + route);
        const html = await response.text();
        assert.match(html, />History</, `${route} is served in English`);
        await showsLanguage(page, code);
        // Tagged with the language shown, so CJK text takes that language's glyph forms.
        const tag = await page.evaluate(() => document.documentElement.lang);
        if (tag !== LOCALE_TAGS[code]) problems.push(`${route} is tagged ${tag}`);
        // Korean lines break between words only.
        const breaking = await page.evaluate(() => getComputedStyle(document.body).wordBreak);
        if (breaking !== (code === "ko" ? "keep-all" : "normal")) problems.push(`${route} breaks lines with ${breaking}`);
        if (code !== "en") {
          const english = [...new Set((await visibleTexts(page)).filter((t) => ENGLISH.has(t)))];
          if (english.length) problems.push(`${route} shows English: ${english.join(" | ")}`);
        }
        if (screenshots) {
          if (code !== "zh-Hant" || ["/", "/settings/"].includes(route)) await shot(page, `${code}-${routeName(route)}`);
          await resizeTo(page, small);
        }
        const sideways = await sidewaysScrolls(page);
        if (sideways.length) problems.push(`${route} scrolls sideways: ${sideways.join(" | ")}`);
        const cut = await cutLabels(page);
        if (cut.length) problems.push(`${route} cuts ${cut.join(" | ")}`);
      }
      assert.deepEqual(problems, []);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("zh-Hant: the welcome dialog's model step is in Traditional Chinese", async () => {
    const texts = LANGUAGES["zh-Hant"];
    const { page, context, errors } = await tab.open("/settings/", { storage: stored("zh-Hant") });
    await page.getByRole("button", { name: texts.get("setReshowWelcome") }).click();
    const dialog = page.getByTestId("welcome-dialog");
    await dialog.getByTestId("consent").click();
    await dialog.getByRole("button", { name: texts.get("onbNext"), exact: true }).last().click();
    await dialog.getByRole("button", { name: texts.get("onbNext"), exact: true }).last().click();
    await dialog.getByText(texts.get("onbOpusPairTitle")).waitFor();
    await settled(page);
    await shot(page, "zh-Hant-welcome-step2");
    const english = (await visibleTexts(page)).filter((t) => ENGLISH.has(t));
    assert.deepEqual(english, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("choosing 日本語 in the settings switches every text without a reload and tells the native side", async () => {
    const { page, context, errors } = await tab.open("/settings/");
    await page.getByRole("tab", { name: "Local models" }).waitFor();
    await page.evaluate(() => { window.__sameDocument = true; });
    const before = (await visibleTexts(page)).filter((t) => ENGLISH.has(t));
    assert.ok(before.length > 10, "the English page shows table texts");
    await page.getByTestId("language-select").click();
    await page.getByRole("option", { name: "日本語" }).click();
    await page.locator("header, nav").getByText(LANGUAGES.ja.get("navHistory"), { exact: true }).first().waitFor();
    await settled(page);
    assert.equal(await page.evaluate(() => window.__sameDocument), true);
    assert.deepEqual((await visibleTexts(page)).filter((t) => ENGLISH.has(t)), []);
    const calls = await until(() => sent(page, "set_translation_home_lang"), (s) => s.length > 0);
    assert.deepEqual(calls, [{ lang: "ja" }]);
    assert.equal(await page.evaluate(() => localStorage.getItem("quorumlane-language")), '{"state":{"language":"ja"},"version":0}');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
