import { describe, expect, it } from "vitest";
import { lockedKeysOf } from "@/lib/credentials";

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
