// Starts the test host and Debian's Chromium for the browser tests and the round-trip bench.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const frontendDir = path.resolve(here, "../..");
const repoDir = path.resolve(frontendDir, "..");

export function hostBinary() {
  return process.env.QL_TEST_HOST ?? path.join(repoDir, "build/bin/ql_test_host");
}

/**
 * Runs the test host; resolves once it has printed its origin and token. With `dataDir` the
 * host keeps its storage (database, store files) in that private folder and pages reach the
 * real commands that need it.
 */
export async function startHost({ dataDir, binary = hostBinary(), env = {}, args = [] } = {}) {
  const child = spawn(binary, [...(dataDir ? ["--data-dir", dataDir] : []), ...args], { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, ...env } });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  const first = await new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`test host exited with ${code}`)));
    lines.once("line", resolve);
  });
  const match = /^QL_TEST_HOST origin=(\S+) token=(\S+)$/.exec(first);
  if (!match) throw new Error(`unexpected first line from the test host: ${first}`);
  lines.on("line", (line) => {
    const at = waiting.findIndex((w) => w.line === line);
    if (at >= 0) waiting.splice(at, 1)[0].resolve();
  });
  child.removeAllListeners("exit");
  return {
    origin: match[1],
    token: match[2],
    /** A native emission to every listening page; resolves once the host has emitted it. */
    emit(event, payload) {
      return new Promise((resolve) => {
        waiting.push({ line: `emitted ${event}`, resolve });
        child.stdin.write(`emit ${event} ${JSON.stringify(payload)}\n`);
      });
    },
    /** The next answer of the shell's open dialog (null, a path or a list). */
    openAnswer(answer) {
      return this.send(`open-answer ${JSON.stringify(answer)}`, "queued open-answer");
    },
    /** The next answer of the file dialogs the commands show (null or a path). */
    pickerAnswer(answer) {
      return this.send(`picker-answer ${JSON.stringify(answer)}`, "queued picker-answer");
    },
    send(text, reply) {
      return new Promise((resolve) => {
        waiting.push({ line: reply, resolve });
        child.stdin.write(`${text}\n`);
      });
    },
    stop() {
      child.stdin.end();
      return new Promise((resolve) => child.once("exit", resolve));
    },
  };
}

/** `scrollbars`: drawn as on the desktop; a headless browser leaves them out by default. */
export function launchChromium({ scrollbars = false } = {}) {
  return chromium.launch({
    executablePath: process.env.QL_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    ...(scrollbars ? { ignoreDefaultArgs: ["--hide-scrollbars"] } : {}),
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export const pageInternals = readFileSync(path.join(repoDir, "src/ipc/page_internals.js"), "utf8");

/**
 * The script a test page gets before its own scripts: the invoke entry point over the test
 * transport's WebSocket (the desktop shell installs the same entry point over its own channel).
 */
export function bridgeInitScript(wsUrl) {
  return `(() => {
  const socket = new WebSocket(${JSON.stringify(wsUrl)});
  const queued = [];
  let receive = () => {};
  const fail = (text) => {
    try { receive(JSON.stringify({ id: JSON.parse(text).id, ok: false, error: "the bridge is closed" })); } catch (e) {}
  };
  socket.onopen = () => { for (const text of queued.splice(0)) socket.send(text); };
  socket.onclose = () => { for (const text of queued.splice(0)) fail(text); };
  socket.onmessage = (event) => receive(event.data);
  const channel = {
    post(text) {
      if (socket.readyState === WebSocket.OPEN) socket.send(text);
      else if (socket.readyState === WebSocket.CONNECTING) queued.push(text);
      else setTimeout(() => fail(text));
    },
    listen(fn) { receive = fn; },
  };
  ${pageInternals.trim()}(channel);
})();`;
}

export function bridgeUrl(host, { label = "main", token = host.token } = {}) {
  const ws = host.origin.replace(/^http/, "ws");
  return `${ws}/__ql/ipc?token=${token}&label=${label}`;
}

/** The page-side bridge module bundled for evaluation in a page (window.QlBridge). */
export async function bundleBridge() {
  const { build } = await import("vite");
  const result = await build({
    configFile: false,
    logLevel: "silent",
    root: frontendDir,
    build: {
      write: false,
      minify: false,
      lib: { entry: path.join(frontendDir, "lib/bridge/index.ts"), name: "QlBridge", formats: ["iife"], fileName: () => "bridge.js" },
    },
  });
  const output = (Array.isArray(result) ? result[0] : result).output;
  return `${output[0].code}\nwindow.QlBridge = QlBridge;`;
}
