// Every wrapper's command and argument keys against the native command table the build exports.
import { existsSync, readFileSync } from "node:fs";
import { beforeEach, describe, expect, inject, it } from "vitest";
import * as account from "@/lib/bridge/account";
import * as audio from "@/lib/bridge/audio";
import * as history from "@/lib/bridge/history";
import * as models from "@/lib/bridge/models";
import * as recording from "@/lib/bridge/recording";
import * as remote from "@/lib/bridge/remote";
import * as settings from "@/lib/bridge/settings";
import * as speech from "@/lib/bridge/speech";
import * as summary from "@/lib/bridge/summary";
import * as translation from "@/lib/bridge/translation";
import * as windows from "@/lib/bridge/windows";
import { installFakeShell, type FakeShell } from "./fake_shell";

interface TableArg {
  key: string;
  optional: boolean;
}
interface TableCommand {
  name: string;
  args: TableArg[];
}

const found = inject("commandTable");
const wrappers = Object.entries({
  ...account, ...audio, ...history, ...models, ...recording, ...remote,
  ...settings, ...speech, ...summary, ...translation, ...windows,
}).filter(([, value]) => typeof value === "function") as [string, (...args: unknown[]) => unknown][];

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});

describe("bridge against the native command table", () => {
  const table = new Map<string, TableCommand>();
  if (found.path && existsSync(found.path)) {
    const parsed = JSON.parse(readFileSync(found.path, "utf8")) as { commands: TableCommand[] };
    for (const command of parsed.commands) table.set(command.name, command);
  }

  it("has the table", () => {
    if (found.error) throw new Error(`no command table: ${found.error}`);
    expect(table.size, `no commands in ${found.path}`).toBeGreaterThan(0);
  });

  it("wraps 104 commands", async () => {
    for (const [, wrapper] of wrappers) await wrapper("x", "x", "x", "x", "x", "x", "x", "x");
    expect(new Set(shell.calls.map((c) => c.cmd)).size).toBe(104);
  });

  it.each(wrappers)("%s sends a known command with the table's keys", async (_name, wrapper) => {
    // A value for every parameter: every key the wrapper can send is then present.
    await wrapper("x", "x", "x", "x", "x", "x", "x", "x");
    const { cmd, args } = shell.last();
    const command = table.get(cmd);
    expect(command, `${cmd} is not in the native table`).toBeDefined();
    const known = new Set(command!.args.map((a) => a.key));
    for (const key of Object.keys(args)) expect(known, `${cmd} has no argument ${key}`).toContain(key);
    for (const arg of command!.args.filter((a) => !a.optional))
      expect(Object.keys(args), `${cmd} never sends ${arg.key}`).toContain(arg.key);
  });
});
