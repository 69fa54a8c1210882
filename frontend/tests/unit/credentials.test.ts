import { beforeEach, describe, expect, it } from "vitest";
import { anyKeyLocked, lockedKeysOf, REMOTE_CREDENTIAL_KEY, SUMMARY_CREDENTIAL_KEYS } from "@/lib/credentials";
import { FakeShell, installFakeShell } from "./fake_shell";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});

describe("lockedKeysOf", () => {
  it("reads the listing's locked keys and nothing else", () => {
    const cases: [string, unknown, string[]][] = [
      ["no marker", { "export.default_dir": "/tmp" }, []],
      ["named keys", { lockedKeys: ["remote.service_credential", "summary.api_config"] }, ["remote.service_credential", "summary.api_config"]],
      ["not a list", { lockedKeys: "remote.service_credential" }, []],
      ["names only", { lockedKeys: ["summary.api_key", 3, null] }, ["summary.api_key"]],
      ["no listing", null, []],
      ["a bare list", ["lockedKeys"], []],
    ];
    for (const [name, listing, want] of cases) expect(lockedKeysOf(listing), name).toEqual(want);
  });
});

describe("anyKeyLocked", () => {
  it("asks the settings listing and matches only the keys a section watches", async () => {
    shell.answers.set("api_get_settings", () => ({ "export.default_dir": "/tmp", lockedKeys: ["summary.api_config"] }));
    expect(await anyKeyLocked(SUMMARY_CREDENTIAL_KEYS)).toBe(true);
    expect(await anyKeyLocked([REMOTE_CREDENTIAL_KEY])).toBe(false);
    expect(shell.calls.map((c) => c.cmd)).toEqual(["api_get_settings", "api_get_settings"]);
  });

  it("says nothing is locked when the listing fails", async () => {
    shell.answers.set("api_get_settings", () => {
      throw new Error("database is locked");
    });
    expect(await anyKeyLocked([REMOTE_CREDENTIAL_KEY])).toBe(false);
  });
});
