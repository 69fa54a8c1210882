// The shell's invoke entry point and event listening. Everything that reaches the native
// side goes through here; the wrappers in the sibling modules only fix the wire forms.

export type Args = Record<string, unknown>;

/** What the host (the desktop shell, or the browser test transport) installs before any page script runs. */
export interface ShellInternals {
  invoke(cmd: string, args?: Args): Promise<unknown>;
  transformCallback(callback: (record: unknown) => void, once?: boolean, inline?: boolean): number;
  unregisterCallback(id: number): void;
  /** Messages that have come and are not handed to their callbacks yet. */
  waiting?(): number;
  /** The key that came with a native text (an error or an event payload's text), if one did. */
  messageKey?(text: string): unknown;
}

/** A native message as a key: each parameter a plain value or a message of its own. */
export interface NativeMessageKey {
  key: string;
  text: string;
  params: Record<string, string | NativeMessageKey>;
}

function isMessageKey(value: unknown): value is NativeMessageKey {
  if (value === null || typeof value !== "object") return false;
  const v = value as Record<string, unknown>;
  if (typeof v.key !== "string" || typeof v.text !== "string" || v.params === null || typeof v.params !== "object") return false;
  return Object.values(v.params as Record<string, unknown>).every((p) => typeof p === "string" || isMessageKey(p));
}

declare global {
  interface Window {
    __QL_INTERNALS__?: ShellInternals;
  }
}

/** The record the shell hands an event listener. */
export interface EventRecord<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => void;

export interface ListenOptions {
  /**
   * The callback only takes the record in and starts nothing in microtasks (no promise, no
   * awaited call, no store update that renders in a microtask): a burst of events then reaches
   * it without a microtask checkpoint per event.
   */
  inline?: boolean;
}

function internals(): ShellInternals {
  const found = typeof window === "undefined" ? undefined : window.__QL_INTERNALS__;
  if (!found) throw new Error("the desktop shell's invoke entry point is missing");
  return found;
}

/** True when the page runs inside the desktop shell (or the test transport). */
export function hasShell(): boolean {
  return typeof window !== "undefined" && window.__QL_INTERNALS__ !== undefined;
}

/** How many messages from the native side have come and still wait to be handled (0 without a shell). */
export function messagesWaiting(): number {
  const shell = typeof window === "undefined" ? undefined : window.__QL_INTERNALS__;
  return shell?.waiting?.() ?? 0;
}

/** The key the native side sent with this text, or undefined (no shell, no key, or a malformed one). */
export function messageKeyOf(text: string): NativeMessageKey | undefined {
  const shell = typeof window === "undefined" ? undefined : window.__QL_INTERNALS__;
  const found = shell?.messageKey?.(text);
  return isMessageKey(found) ? found : undefined;
}

/** Calls one native command or shell key; rejects with exactly what the shell delivers. */
export async function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  return (await internals().invoke(cmd, args)) as T;
}

/** The value to send for an optional key: the caller's value, or null when absent or null. */
export function opt<T>(value: T | null | undefined): T | null {
  return value === undefined || value === null ? null : value;
}

/**
 * Subscribes to one event for every window. Resolves, once the shell confirms, with a function
 * that removes the subscription; that function never throws and acts only on its first call.
 */
export async function listenRecord<T>(
  event: string,
  callback: (record: EventRecord<T>) => void,
  options: ListenOptions = {},
): Promise<Unlisten> {
  const shell = internals();
  const handler = shell.transformCallback((record) => callback(record as EventRecord<T>), false, options.inline === true);
  let eventId: number;
  try {
    eventId = await shell.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler }) as number;
  } catch (error) {
    shell.unregisterCallback(handler);
    throw error;
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    try {
      shell.invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
    } catch {
      // An unlisten that cannot even start is as harmless as one that fails later.
    }
    shell.unregisterCallback(handler);
  };
}

/** Like listenRecord, but the callback gets the payload alone. */
export function listenPayload<T>(event: string, callback: (payload: T) => void, options: ListenOptions = {}): Promise<Unlisten> {
  return listenRecord<T>(event, (record) => callback(record.payload), options);
}
