// Opening main-window pages against a test host, with every frame the page sends recorded.
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { bridgeInitScript, bridgeUrl, frontendDir } from "./host.mjs";

/** The bridge script, recording each frame the page sends in window.__sent. */
export function recordingBridge(host) {
  const script = bridgeInitScript(bridgeUrl(host));
  const marker = "post(text) {";
  if (!script.includes(marker)) throw new Error("the bridge script changed its channel");
  // Commands named in window.__failCommands fail at once, as a read the native side could not
  // answer; those in window.__holdCommands are never answered, as a native call still at work. A page with window.__dropProgress set stops hearing download progress, as a page that
  // has not caught up with a job yet.
  const receive = "socket.onmessage = (event) => receive(event.data);";
  if (!script.includes(receive)) throw new Error("the bridge script changed its receiver");
  // window.__waiting holds the ids of the commands not answered yet (see settled()); only texts
  // that can hold an answer are read again, so a stream of events costs the page nothing more.
  return script
    .replace(marker, `${marker} const frame = JSON.parse(text); (window.__sent = window.__sent || []).push(frame);
      if ((window.__holdCommands || []).includes(frame.cmd)) return;
      if ((window.__failCommands || []).includes(frame.cmd)) { setTimeout(() => receive(JSON.stringify({ id: frame.id, ok: false, error: "unavailable" }))); return; }
      (window.__waiting = window.__waiting || new Set()).add(frame.id);`)
    .replace(receive, `socket.onmessage = (event) => { if (window.__dropProgress && String(event.data).includes('"model-download-progress"')) return;
      if (window.__waiting?.size && String(event.data).includes('"ok":')) {
        try { for (const m of [JSON.parse(event.data)].flat()) if (m && m.id !== undefined) window.__waiting.delete(m.id); } catch (e) {}
      }
      receive(event.data); };`);
}

/**
 * Resolves once every command the page sent has its answer and none was sent for a few
 * animation frames: what the page loads from the native side after mount is drawn by then.
 */
export async function settled(page, frames = 5) {
  await page.evaluate(() => { window.__idleFrames = 0; window.__sentBefore = -1; });
  await page.waitForFunction((n) => {
    const count = window.__sent?.length ?? 0;
    const busy = (window.__waiting?.size ?? 0) > 0 || count !== window.__sentBefore;
    window.__sentBefore = count;
    window.__idleFrames = busy ? 0 : window.__idleFrames + 1;
    return window.__idleFrames >= n;
  }, frames, { polling: "raf" });
}

// Answered at once on the router's own thread and read by no page: its reply queues behind
// every message the native side had sent the page before it.
const BARRIER_COMMAND = "get_audio_processing_flags";

/**
 * Resolves once the page has handled every message the native side sent it before this call
 * (events, and the replies of commands answered on the router's thread) and two animation
 * frames have passed, so what those handlers changed is drawn: the channel delivers in order,
 * so a reply that comes back after them proves they were taken in. Pair it with the peer's or
 * the native side's own state when the question is whether something more will come.
 */
export async function caughtUp(page) {
  await page.evaluate((cmd) => window.__QL_INTERNALS__.invoke(cmd, {}).catch(() => {}), BARRIER_COMMAND);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

/**
 * Resolves once no CSS transition runs in the page: what a click at a spot or a measure reads
 * is at rest. Listing the animations brings the style up to date, so a change just made counts.
 */
export function movesDone(page) {
  return page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition)), null, { polling: "raf" });
}

/** Gives the page the size and waits until it has drawn itself at it and stopped moving. */
export async function resizeTo(page, size) {
  await page.setViewportSize(size);
  await caughtUp(page);
  await movesDone(page);
}

/**
 * An init script: window.__timeouts is how many timeouts the page set that have neither run
 * nor been cleared, for timeoutsRun().
 */
export function countTimeouts() {
  const set = window.setTimeout.bind(window);
  const clear = window.clearTimeout.bind(window);
  const pending = new Set();
  window.setTimeout = (run, ms, ...rest) => {
    const id = set(() => {
      pending.delete(id);
      if (typeof run === "function") run(...rest);
    }, ms);
    pending.add(id);
    return id;
  };
  window.clearTimeout = (id) => {
    pending.delete(id);
    clear(id);
  };
  Object.defineProperty(window, "__timeouts", { get: () => pending.size });
}

/**
 * For a page given countTimeouts() that runs no interval: resolves once every timeout it set
 * has run and a caughtUp() that follows finds none set again and no command sent meanwhile,
 * so the page will do nothing more by itself.
 */
export async function timeoutsRun(page) {
  for (;;) {
    await page.waitForFunction(() => window.__timeouts === 0, null, { polling: "raf" });
    const before = await page.evaluate(() => window.__sent?.length ?? 0);
    await caughtUp(page);
    const [pending, after] = await page.evaluate(() => [window.__timeouts, window.__sent?.length ?? 0]);
    if (pending === 0 && after <= before + 1) return;  // the one sent is caughtUp's own
  }
}

const MAIN_VIEWPORT = { width: 1100, height: 700 };

async function mainWindowContext(browser, host, viewport) {
  const context = await browser.newContext({ locale: "en-US", viewport });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin }).catch(() => {});
  return context;
}

function withStorage(page, storage) {
  return page.addInitScript((entries) => {
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, storage);
}

export async function openPage(browser, host, route, { viewport = MAIN_VIEWPORT, storage = {}, beforeGoto } = {}) {
  const context = await mainWindowContext(browser, host, viewport);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("dialog", (d) => void d.accept());
  await page.addInitScript({ content: recordingBridge(host) });
  await withStorage(page, storage);
  if (beforeGoto) await beforeGoto(page);
  await page.goto(host.origin + route);
  return { page, context, errors };
}

// A document of the host's origin that runs no app script: a small file of the export. It has to
// come from the host itself: Chromium refuses a loopback WebSocket to a page it did not load
// from the loopback address (a routed, fulfilled page).
const BLANK = "/serve.json";

/**
 * A page of the host's origin that starts no app, for the commands a suite runs before a flow
 * looks at a page (settings, configuration): the app's own pages take seconds to start in the
 * sanitized host, and would answer their own start-up commands meanwhile.
 */
export async function openBridge(browser, host) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript({ content: recordingBridge(host) });
  await page.goto(host.origin + BLANK);
  return { page, context, errors };
}

/**
 * One main-window tab kept for a suite's flows. Each open() is a fresh document of the route
 * in a tab whose storage was emptied and given `storage`, at the given size, as openPage gives
 * it; only the browser's renderer is kept warm: a fresh context starts the app's scripts cold,
 * which costs a few seconds per page here. Its close() leaves the tab on a page that runs
 * nothing, so the app stops before the next flow sets anything up.
 * Flows that change how the page is loaded (beforeGoto) or need two windows at once use openPage.
 */
export async function sharedTab(browser, host) {
  const context = await mainWindowContext(browser, host, MAIN_VIEWPORT);
  const page = await context.newPage();
  page.on("dialog", (d) => void d.accept());
  await page.addInitScript({ content: recordingBridge(host) });
  await page.goto(host.origin + BLANK);
  let current = null;
  const park = async () => {
    if (!current) return;
    const { stored, onError } = current;
    current = null;
    await page.goto(host.origin + BLANK);
    page.off("pageerror", onError);
    await stored.dispose();
  };
  return {
    page,
    /** The route as a fresh document; resolves like openPage, with the document's response. */
    async open(route, { viewport = MAIN_VIEWPORT, storage = {} } = {}) {
      await park();
      await page.evaluate(() => { localStorage.clear(); sessionStorage.clear(); });
      await page.setViewportSize(viewport);
      await page.mouse.move(0, 0);
      const errors = [];
      const onError = (e) => errors.push(String(e));
      page.on("pageerror", onError);
      current = { stored: await withStorage(page, storage), onError };
      const response = await page.goto(host.origin + route);
      return { page, context: { close: park }, errors, response };
    },
    /** The tab on the page that runs no app, for the commands a flow runs before it opens a page. */
    async bridge() {
      await park();
      return { page, context: { close: async () => {} }, errors: [] };
    },
    close: () => context.close(),
  };
}

/** The frames sent for one command, as {cmd, args}. */
export async function sent(page, cmd) {
  const frames = await page.evaluate(() => window.__sent ?? []);
  return frames.filter((f) => f.cmd === cmd).map((f) => f.args);
}

export const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__QL_INTERNALS__.invoke(c, a), [cmd, args]);

/** Saves a screenshot when QL_SCREENSHOT_DIR names a folder. */
export async function shot(page, name) {
  const dir = process.env.QL_SCREENSHOT_DIR;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}

/** A screenshot of the whole window content at a taller size, for pages that scroll inside. */
export async function tallShot(page, name, height = 1500) {
  const size = page.viewportSize();
  await resizeTo(page, { width: size.width, height });
  await shot(page, name);
  await page.setViewportSize(size);
}

/** True when nothing in the document scrolls sideways. */
export function noSidewaysScroll(page) {
  return page.evaluate(() => {
    const wide = [...document.querySelectorAll("*")].filter((e) => {
      const s = getComputedStyle(e);
      return e.scrollWidth > e.clientWidth + 1 && (s.overflowX === "auto" || s.overflowX === "scroll");
    });
    return document.documentElement.scrollWidth <= document.documentElement.clientWidth && wide.length === 0;
  });
}

/** Polls `read` until `accept` holds for its value (or 10 s pass); resolves with the last value. */
export async function until(read, accept, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  let value = await read();
  while (!accept(value) && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 100));
    value = await read();
  }
  return value;
}

/**
 * Records the onboarding as done for this build, so the welcome dialog stays closed; from `tab`
 * (a sharedTab between flows) when given, else from a page of its own.
 */
export async function finishOnboarding(browser, host, tab = null) {
  const probe = tab ?? (await openBridge(browser, host));
  const info = await invoke(probe.page, "get_build_info");
  await invoke(probe.page, "api_save_setting", { key: "onboarding.completed", value: "true" });
  await invoke(probe.page, "api_save_setting", { key: "welcome.disabled", value: "true" });
  await invoke(probe.page, "api_save_setting", { key: "welcome.seen_build", value: String(info.exeModifiedUnix) });
  if (!tab) await probe.context.close();
}

/** The five interface languages' texts by key, read from their sources: {code: Map(key → text)}. */
export function textRecords() {
  const files = { en: "en.ts", zh: "zh.ts", "zh-Hant": "zh-Hant.ts", ko: "ko.ts", ja: "ja.ts" };
  return Object.fromEntries(Object.entries(files).map(([code, file]) => {
    const texts = new Map();
    const source = readFileSync(path.join(frontendDir, "lib/i18n/texts", file), "utf8");
    for (const m of source.matchAll(/^ {2}([A-Za-z0-9]+): ("(?:[^"\\]|\\.)*"),$/gm)) texts.set(m[1], JSON.parse(m[2]));
    return [code, texts];
  }));
}

/** Storage that starts a page in the interface language `code`. */
export const languageStorage = (code) => ({ "quorumlane-language": JSON.stringify({ state: { language: code }, version: 0 }) });

/** A text with its placeholders filled, each value put in as it is. */
export const filledText = (text, values) => Object.entries(values).reduce((out, [name, value]) => out.replace(`{${name}}`, () => String(value)), text);
