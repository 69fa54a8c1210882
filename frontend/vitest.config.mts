import { defineConfig } from "vitest/config";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  resolve: { alias: { "@": here } },
  test: {
    include: ["tests/unit/**/*.test.ts"],
    environment: "node",
    // The bridge tests' command table: compiling its generator on a fresh tree takes a while,
    // later runs reuse the table until its sources change.
    globalSetup: ["tests/setup/command_table.ts"],
  },
});
