// Forwards the page console to the native log in batches; the first failed delivery stops it
// for good (the console itself keeps showing everything).
import { invoke } from "@/lib/bridge/core";
import { hasShell } from "@/lib/bridge";

export const MAX_MESSAGE = 4000;
export const MAX_QUEUE = 100;
export const FLUSH_MS = 250;
const LEVELS = ["log", "info", "warn", "error", "debug"] as const;
type Level = (typeof LEVELS)[number];

interface Entry {
  level: Level;
  message: string;
  file?: string;
  line?: number;
}

type Send = (entry: Entry) => Promise<unknown>;

export class ConsoleForwarder {
  queue: Entry[] = [];
  stopped: boolean;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private send: Send, inShell: boolean) {
    this.stopped = !inShell;
  }

  push(level: Level, args: unknown[], where: { file?: string; line?: number } = {}): void {
    if (this.stopped) return;
    let message = formatArgs(args);
    if (message.length > MAX_MESSAGE) message = `${message.slice(0, MAX_MESSAGE)}...`;
    this.queue.push({ level, message, ...where });
    if (this.queue.length > MAX_QUEUE) this.queue.shift();
    if (this.timer === null) this.timer = setTimeout(() => void this.flush(), FLUSH_MS);
  }

  async flush(): Promise<void> {
    this.timer = null;
    if (this.queue.length === 0 || this.stopped) return;
    const batch = this.queue.splice(0);
    for (const entry of batch) {
      if (this.stopped) return;
      try {
        await this.send(entry);
      } catch {
        this.stopped = true;
        return;
      }
    }
  }
}

export function formatArgs(args: unknown[]): string {
  try {
    return args
      .map((a) => {
        if (typeof a === "string") return a;
        if (a instanceof Error) return `${a.name}: ${a.message}\n${a.stack ?? ""}`;
        try {
          const json = JSON.stringify(a);
          return json === undefined ? String(a) : json;
        } catch {
          return String(a);
        }
      })
      .join(" ");
  } catch {
    return String(args);
  }
}

const FRAME = /^\s+at\s+(?:.+? \()?(.+):(\d+):\d+\)?$/;

/** The caller's file and line from a fresh stack, skipping the forwarding code's own frames. */
function callerLocation(): { file?: string; line?: number } {
  const lines = (new Error().stack ?? "").split("\n").slice(3);
  for (const l of lines) {
    const m = FRAME.exec(l);
    if (m && !l.includes("console-forward")) return { file: m[1], line: Number(m[2]) };
  }
  return {};
}

let installed = false;

/** Wraps the five console outputs once per document, inside the desktop shell only. */
export function installConsoleForwarding(): void {
  if (installed || typeof window === "undefined" || !hasShell()) return;
  installed = true;
  const forwarder = new ConsoleForwarder(
    (e) => invoke("frontend_log", { level: e.level, message: e.message, file: e.file ?? null, line: e.line ?? null }),
    true,
  );
  for (const level of LEVELS) {
    const original = console[level].bind(console);
    console[level] = (...args: unknown[]) => {
      original(...args);
      forwarder.push(level, args, callerLocation());
    };
  }
}
