// When the last recording started and ended, mirrored in local storage for the account page.
import { safeStorage } from "@/lib/store";

const KEY = "zel.lastRecordingWindow";
const DAY_MS = 86_400_000;

let startMs: number | null = null;
let endMs: number | null = null;

export function loadLastRecordingWindow(): void {
  startMs = null;
  endMs = null;
  const raw = safeStorage.get(KEY);
  if (raw === null) return;
  try {
    const v = JSON.parse(raw) as { startMs?: unknown; endMs?: unknown };
    if (v && typeof v.startMs === "number" && Number.isFinite(v.startMs)) {
      startMs = v.startMs;
      endMs = typeof v.endMs === "number" && Number.isFinite(v.endMs) ? v.endMs : null;
    }
  } catch {
    // Unreadable: both stay unknown.
  }
}

function store(): void {
  if (startMs === null) safeStorage.remove(KEY);
  else safeStorage.set(KEY, JSON.stringify({ startMs, endMs }));
}

export function markRecordingStarted(now: number = Date.now()): void {
  startMs = now;
  endMs = null;
  store();
}

export function markRecordingStopped(now: number = Date.now()): void {
  if (startMs === null) return;
  endMs = now;
  store();
}

export function getLastRecordingWindow(now: number = Date.now()): { startMs: number; endMs: number } | null {
  return startMs === null ? null : { startMs, endMs: endMs ?? now };
}

export function recordedWithin(spanMs: number = DAY_MS, now: number = Date.now()): boolean {
  if (startMs === null) return false;
  return now - (endMs ?? now) <= spanMs;
}

loadLastRecordingWindow();
