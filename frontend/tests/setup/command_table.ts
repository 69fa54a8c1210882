// Finds the native command table for the bridge tests: the one the build exported
// (QL_COMMAND_TABLE, as ctest passes it), else one made here from the table's own sources
// with the same generator the build runs, cached until those sources change.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    commandTable: { path?: string; error?: string };
  }
}

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const toolDir = path.join(root, "tools/command_table_json");

// The generator's sources, read from its CMake target so that both stay one list.
function generatorSources(): string[] {
  const cmake = readFileSync(path.join(toolDir, "CMakeLists.txt"), "utf8");
  const target = /add_executable\(ql-command-table-json([^)]*)\)/.exec(cmake);
  if (!target) throw new Error(`no ql-command-table-json target in ${toolDir}/CMakeLists.txt`);
  return target[1]
    .split(/\s+/)
    .filter(Boolean)
    .map((s) => (s.startsWith("${CMAKE_SOURCE_DIR}/") ? path.join(root, s.slice(20)) : path.join(toolDir, s)));
}

function headersOf(dir: string): string[] {
  return readdirSync(dir).filter((f) => f.endsWith(".h")).map((f) => path.join(dir, f));
}

function generate(): string {
  const sources = generatorSources();
  const hash = createHash("sha256");
  for (const file of [...sources, ...headersOf(path.join(root, "src/dispatch")), ...headersOf(path.join(root, "src/common"))])
    hash.update(file).update(readFileSync(file));
  const cache = path.join(root, "frontend/node_modules/.cache/ql-command-table");
  const out = path.join(cache, `${hash.digest("hex").slice(0, 16)}.json`);
  if (existsSync(out)) return out;
  mkdirSync(cache, { recursive: true });
  const exe = path.join(cache, `generator-${process.pid}`);
  const compiler = process.env.CXX || "c++";
  try {
    execFileSync(compiler, ["-std=c++20", `-I${path.join(root, "src")}`, ...sources, "-o", exe], { stdio: "pipe" });
  } catch (e) {
    const err = e as { stderr?: Buffer; message: string };
    throw new Error(`cannot build the command table generator with ${compiler}: ${err.stderr?.toString() || err.message}`);
  }
  const tmp = `${out}.${process.pid}.tmp`;
  execFileSync(exe, [tmp], { stdio: "pipe" });
  renameSync(tmp, out);
  rmSync(exe, { force: true });
  return out;
}

export default function setup(project: TestProject) {
  const given = process.env.QL_COMMAND_TABLE;
  try {
    if (given && !existsSync(given)) throw new Error(`QL_COMMAND_TABLE names ${given}, which does not exist`);
    project.provide("commandTable", { path: given || generate() });
  } catch (e) {
    project.provide("commandTable", { error: (e as Error).message });
  }
}
