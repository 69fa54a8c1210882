// Opening main-window pages against a test host, with every frame the page sends recorded.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { bridgeInitScript, bridgeUrl } from "./host.mjs";

/** The bridge script, recording each frame the page sends in window.__sent. */
export function recordingBridge(host) {
  const script = bridgeInitScript(bridgeUrl(host));
  const marker = "post(text) {";
  if (!script.includes(marker)) throw new Error("the bridge script changed its channel");
  // Commands named in window.__failCommands fail at once, as a read the native side could not
  // answer. A page with window.__dropProgress set stops hearing download progress, as a page that
  // has not caught up with a job yet.
  const receive = "socket.onmessage = (event) => receive(event.data);";
  if (!script.includes(receive)) throw new Error("the bridge script changed its receiver");
  return script
    .replace(marker, `${marker} const frame = JSON.parse(text); (window.__sent = window.__sent || []).push(frame);
      if ((window.__failCommands || []).includes(frame.cmd)) { setTimeout(() => receive(JSON.stringify({ id: frame.id, ok: false, error: "unavailable" }))); return; }`)
    .replace(receive, `socket.onmessage = (event) => { if (window.__dropProgress && String(event.data).includes('"model-download-progress"')) return; receive(event.data); };`);
}

export async function openPage(browser, host, route, { viewport = { width: 1100, height: 700 }, storage = {}, beforeGoto } = {}) {
  const context = await browser.newContext({ locale: "en-US", viewport });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin }).catch(() => {});
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("dialog", (d) => void d.accept());
  await page.addInitScript({ content: recordingBridge(host) });
  await page.addInitScript((entries) => {
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, storage);
  if (beforeGoto) await beforeGoto(page);
  await page.goto(host.origin + route);
  return { page, context, errors };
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
  await page.setViewportSize({ width: size.width, height });
  await page.waitForTimeout(200);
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

/** Records the onboarding as done for this build, so the welcome dialog stays closed. */
export async function finishOnboarding(browser, host) {
  const probe = await openPage(browser, host, "/404.html");
  const info = await invoke(probe.page, "get_build_info");
  await invoke(probe.page, "api_save_setting", { key: "onboarding.completed", value: "true" });
  await invoke(probe.page, "api_save_setting", { key: "welcome.disabled", value: "true" });
  await invoke(probe.page, "api_save_setting", { key: "welcome.seen_build", value: String(info.exeModifiedUnix) });
  await probe.context.close();
}
