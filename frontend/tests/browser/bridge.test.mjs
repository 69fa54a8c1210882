// The bridge from Chromium through the test host to the real router, admission and commands.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bridgeInitScript, bridgeUrl, bundleBridge, launchChromium, pageInternals, startHost } from "./host.mjs";
import { until } from "./pagekit.mjs";

let host;
let browser;
let bridgeCode;

before(async () => {
  [host, browser, bridgeCode] = await Promise.all([startHost(), launchChromium(), bundleBridge()]);
  warm = await (await browser.newContext()).newPage();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// The flows' pages are fresh documents in one warm tab: a new context starts the app's scripts
// cold, which costs seconds per page in the sanitized host. A flow that needs a second page at
// the same time asks for a context of its own.
let warm;

async function openPage({ url = host.origin + "/", label = "main", token, ownContext = false } = {}) {
  const context = ownContext || !warm ? await browser.newContext() : null;
  const page = context ? await context.newPage() : warm;
  const errors = [];
  const onError = (e) => errors.push(String(e));
  page.on("pageerror", onError);
  const sent = [];
  const onSocket = (ws) => ws.on("framesent", (frame) => sent.push(String(frame.payload)));
  page.on("websocket", onSocket);
  const script = await page.addInitScript({ content: bridgeInitScript(bridgeUrl(host, { label, token })) });
  const response = await page.goto(url);
  const close = async () => {
    if (context) return context.close();
    // Off the app before the next flow (a small file of the export), so nothing of it runs on.
    await script.dispose();
    await page.goto(host.origin + "/serve.json");
    page.off("pageerror", onError);
    page.off("websocket", onSocket);
  };
  return { page, context: { close }, response, errors, sent };
}

const invoke = (page, cmd, args) =>
  page.evaluate(([c, a]) => window.__QL_INTERNALS__.invoke(c, a).then(
    (value) => ({ value }),
    (error) => ({ error }),
  ), [cmd, args]);

describe("pages through the test host", () => {
  it("serves the route documents with their policy and renders the frame", async () => {
    const { page, context, response, errors } = await openPage({ url: host.origin + "/history" });
    assert.equal(response.status(), 200);
    assert.match(response.headers()["content-type"], /^text\/html/);
    assert.match(response.headers()["content-security-policy"], /script-src 'self'.*'sha256-/);
    await page.getByRole("link", { name: "History" }).waitFor();
    assert.equal(await page.getByRole("link", { name: "History" }).getAttribute("aria-current"), "page");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("moves between routes inside the loaded document", async () => {
    const { page, context, errors } = await openPage();
    await page.evaluate(() => { window.sameDocument = true; });
    const payloads = [];
    page.on("response", (r) => { if (r.url().includes(".txt")) payloads.push([r.status(), r.headers()["content-type"]]); });
    await page.getByRole("navigation").getByRole("link", { name: "Settings" }).click();
    await page.waitForURL(/\/settings\/$/);
    await page.waitForFunction(() => document.querySelector('a[aria-current="page"]')?.textContent === "Settings");
    assert.equal(await page.evaluate(() => window.sameDocument), true);
    assert.ok(payloads.length > 0 && payloads.every(([status, type]) => status === 200 && type.startsWith("text/plain")), JSON.stringify(payloads));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("an unknown command rejects with a text naming it", async () => {
    const { page, context } = await openPage();
    assert.deepEqual(await invoke(page, "no_such_command", {}), { error: "command no_such_command not found" });
    await context.close();
  });

  it("a program command reaches the real dispatcher", async () => {
    const { page, context } = await openPage();
    assert.deepEqual(await invoke(page, "get_transcription_status", {}), {
      value: { chunks_in_queue: 0, is_processing: false, last_activity_ms: 0 },
    });
    const bad = await invoke(page, "summary_cancel", {});
    assert.equal(typeof bad.error, "string");
    assert.match(bad.error, /requestId/);
    await context.close();
  });

  it("the shell's version query answers 0.2.1", async () => {
    const { page, context } = await openPage();
    assert.deepEqual(await invoke(page, "plugin:app|version"), { value: "0.2.1" });
    await context.close();
  });

  it("the close button closes before the page's code has run; once it has, a press sends one close", async () => {
    const closes = (sent) => sent.filter((f) => f.includes('"plugin:window|close"')).length;
    // The static page as it is drawn before its scripts have loaded.
    const context = await browser.newContext();
    const page = await context.newPage();
    const sent = [];
    page.on("websocket", (ws) => ws.on("framesent", (frame) => sent.push(String(frame.payload))));
    await page.route("**/_next/static/chunks/**", (route) => route.abort());
    await page.addInitScript({ content: bridgeInitScript(bridgeUrl(host, { label: "main" })) });
    await page.goto(host.origin + "/");
    await page.locator("[data-ql-window-close]").click();
    assert.ok(await until(() => closes(sent), (n) => n === 1, 20000), "the press before the page's code sent no close");
    await context.close();

    const live = await openPage();
    await live.page.waitForFunction(() => window.__qlWindowButtons === true);
    await live.page.locator("[data-ql-window-close]").click();
    assert.ok(await until(() => closes(live.sent), (n) => n >= 1, 20000), "the press sent no close");
    // A round trip after the press: a second close of the same press would have gone before it.
    assert.deepEqual(await invoke(live.page, "plugin:app|version"), { value: "0.2.1" });
    assert.equal(closes(live.sent), 1);
    assert.deepEqual(live.errors, []);
    await live.context.close();
  });

  it("a shell key outside the window's grants is refused", async () => {
    const { page, context } = await openPage({ url: host.origin + "/subtitle-overlay.html", label: "subtitle-overlay" });
    const result = await invoke(page, "plugin:window|set_size", { size: 1 });
    assert.equal(result.error, 'plugin:window|set_size not allowed on window "subtitle-overlay"');
    await context.close();
  });

  it("listen, then a native emit, delivers the event record", async () => {
    const { page, context } = await openPage();
    const eventId = await page.evaluate(async () => {
      window.received = [];
      const shell = window.__QL_INTERNALS__;
      const handler = shell.transformCallback((record) => window.received.push(record));
      return shell.invoke("plugin:event|listen", { event: "transcript-update", target: { kind: "Any" }, handler });
    });
    await host.emit("transcript-update", { text: "你好", sequence_id: 1 });
    await page.waitForFunction(() => window.received.length > 0);
    assert.deepEqual(await page.evaluate(() => window.received), [
      { event: "transcript-update", id: eventId, payload: { text: "你好", sequence_id: 1 } },
    ]);
    await context.close();
  });

  it("a burst in one text is handled message by message: what one starts in microtasks is done before the next", async () => {
    // The entry point alone on a blank page, fed by hand: one text longer than a pump event,
    // where one listener removes itself in a microtask and a reply's awaiter removes another.
    const context = await browser.newContext();
    const page = await context.newPage();
    const log = await page.evaluate(async (source) => {
      let receive;
      const posted = [];
      new Function(`${source}(arguments[0]);`)({ post: (t) => posted.push(JSON.parse(t)), listen: (fn) => { receive = fn; } });
      const shell = window.__QL_INTERNALS__;
      const log = [];
      const ev = (callback, payload) => ({ callback, record: { payload } });
      const a = shell.transformCallback((r) => log.push(`a${r.payload}`));
      const b = shell.transformCallback((r) => {
        log.push(`b${r.payload}`);
        Promise.resolve().then(() => shell.unregisterCallback(b));
      });
      const d = shell.transformCallback((r) => log.push(`d${r.payload}`));
      let finished;
      const end = shell.transformCallback(() => finished());
      const done = new Promise((resolve) => (finished = resolve));
      shell.invoke("x").then(async (value) => {
        await null;
        log.push(`reply ${value}`);
        shell.unregisterCallback(d);
      });
      const many = Array.from({ length: 68 }, (_, i) => ev(a, i + 3));
      receive(JSON.stringify([ev(a, 1), ev(b, 1), ev(a, 2), ev(b, 2), { id: posted[0].id, ok: true, value: "v" }, ...many, ev(d, 1)]));
      receive(JSON.stringify([ev(a, 71), ev(end, 0)]));
      await done;
      return log;
    }, pageInternals);
    assert.deepEqual(log, ["a1", "b1", "a2", "reply v", ...Array.from({ length: 69 }, (_, i) => `a${i + 3}`)]);
    await context.close();
  });

  it("an inline callback's messages follow one another at once; the others still wait for their microtasks", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const seen = await page.evaluate(async (source) => {
      let receive;
      const posted = [];
      new Function(`${source}(arguments[0]);`)({ post: (t) => posted.push(JSON.parse(t)), listen: (fn) => { receive = fn; } });
      const shell = window.__QL_INTERNALS__;
      const seen = [];
      // Each queues a microtask that notes itself: an inline callback promises it starts none,
      // so the messages after its own do not wait for it.
      const noting = (name) => (r) => {
        seen.push(`${name}${r.payload}`);
        queueMicrotask(() => seen.push(`${name}${r.payload} later`));
      };
      const inline = shell.transformCallback(noting("i"), false, true);
      const plain = shell.transformCallback(noting("p"));
      let finished;
      const done = new Promise((resolve) => (finished = resolve));
      const end = shell.transformCallback(() => finished());
      shell.invoke("x").then((v) => seen.push(`reply ${v}`));
      const ev = (callback, payload) => ({ callback, record: { payload } });
      receive(JSON.stringify([ev(inline, 1), ev(inline, 2), { id: posted[0].id, ok: true, value: "v" }, ev(inline, 3), ev(plain, 1), ev(inline, 4), ev(end, 0)]));
      await done;
      return seen;
    }, pageInternals);
    assert.deepEqual(seen, ["i1", "i2", "i1 later", "i2 later", "reply v", "i3", "p1", "i3 later", "p1 later", "i4", "i4 later"]);
    await context.close();
  });

  it("the bridge module: unlisten twice sends one request, payloads reach the callback", async () => {
    const { page, context, sent } = await openPage();
    await page.evaluate(bridgeCode);
    await page.evaluate(async () => {
      window.payloads = [];
      window.unlisten = await window.QlBridge.on_mic_mute_changed((p) => window.payloads.push(p));
    });
    await host.emit("mic-mute-changed", { muted: true });
    await page.waitForFunction(() => window.payloads.length === 1);
    assert.deepEqual(await page.evaluate(() => window.payloads), [{ muted: true }]);
    await page.evaluate(() => { window.unlisten(); window.unlisten(); });
    await page.evaluate(() => window.QlBridge.app_version());  // a later call flushes the socket
    await host.emit("mic-mute-changed", { muted: false });
    await page.evaluate(() => window.QlBridge.app_version());
    assert.equal(sent.filter((f) => f.includes("plugin:event|unlisten")).length, 1);
    assert.equal(await page.evaluate(() => window.payloads.length), 1);
    await context.close();
  });

  it("refuses the bridge without the token or from another origin", async () => {
    const tryOpen = (page, url) =>
      page.evaluate((u) => new Promise((resolve) => {
        const ws = new WebSocket(u);
        ws.onopen = () => { resolve("open"); ws.close(); };
        ws.onerror = () => resolve("refused");
      }), url);

    const { page, context } = await openPage();
    assert.equal(await tryOpen(page, bridgeUrl(host)), "open");
    assert.equal(await tryOpen(page, bridgeUrl(host, { token: "0".repeat(32) })), "refused");
    assert.equal(await tryOpen(page, bridgeUrl(host, { token: "" })), "refused");

    // The same server under another name is another origin; a small file of the export is a
    // document of it as well as the app's pages, and starts no app beside the first page.
    const other = host.origin.replace("127.0.0.1", "localhost");
    const { page: otherPage, context: otherContext } = await openPage({ url: other + "/serve.json", ownContext: true });
    assert.equal(await tryOpen(otherPage, bridgeUrl(host)), "refused");
    const call = await invoke(otherPage, "plugin:app|version");
    assert.equal(call.error, "the bridge is closed");
    await otherContext.close();
    await context.close();
  });

  it("the policy blocks a fetch to another loopback port", async () => {
    const { page, context } = await openPage();
    const violations = [];
    page.on("console", (m) => { if (/Content Security Policy/.test(m.text())) violations.push(m.text()); });
    const outcome = await page.evaluate(() =>
      fetch("http://127.0.0.1:8080/").then(() => "fetched", (e) => "blocked: " + e.message));
    assert.match(outcome, /^blocked/);
    // The report reaches the test as a console message of its own, after the fetch has failed.
    await until(() => violations, (v) => v.some((text) => text.includes("connect-src")));
    assert.ok(violations.some((v) => v.includes("connect-src")), violations.join("\n"));
    await context.close();
  });
});
