// A stand-in for the host's invoke entry point that records every call.
import type { Args, ShellInternals } from "@/lib/bridge/core";

export interface Call {
  cmd: string;
  args: Args;
}

export class FakeShell implements ShellInternals {
  calls: Call[] = [];
  callbacks = new Map<number, (record: unknown) => void>();
  private nextId = 1;
  /** Answers per command; a function may throw or return a rejected promise. */
  answers = new Map<string, (args: Args) => unknown>();

  invoke(cmd: string, args: Args = {}): Promise<unknown> {
    // What the wire carries: JSON drops absent keys and keeps nulls.
    this.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    const answer = this.answers.get(cmd);
    try {
      return Promise.resolve(answer ? answer(args) : null);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  transformCallback(callback: (record: unknown) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, callback);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  emit(handler: number, record: unknown): void {
    this.callbacks.get(handler)?.(record);
  }

  last(): Call {
    return this.calls[this.calls.length - 1];
  }
}

export function installFakeShell(): FakeShell {
  const shell = new FakeShell();
  (globalThis as { window?: unknown }).window = { __QL_INTERNALS__: shell };
  return shell;
}
