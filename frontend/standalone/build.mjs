// Builds each stand-alone page (standalone/<name>/main.ts + page.html) into public/<name>.html
// with the bundle as its one inline script: these windows load a single file and nothing else.
import { readdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const PLACEHOLDER = "<!--QL_SCRIPT-->";

async function bundle(entry) {
  const result = await build({
    configFile: false,
    logLevel: "warn",
    resolve: { alias: { "@": root } },
    build: {
      write: false,
      minify: true,
      target: "es2020",
      lib: { entry, name: "page", formats: ["iife"], fileName: () => "page.js" },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  const chunk = outputs.flatMap((o) => o.output).find((o) => o.type === "chunk");
  if (!chunk) throw new Error(`no bundle for ${entry}`);
  // A "</script" inside a string literal would end the inline script early.
  return chunk.code.replace(/<\/script/gi, "<\\/script");
}

for (const name of readdirSync(here, { withFileTypes: true }).filter((d) => d.isDirectory()).map((d) => d.name)) {
  const dir = path.join(here, name);
  const entry = path.join(dir, "main.ts");
  const template = path.join(dir, "page.html");
  if (!existsSync(entry) || !existsSync(template)) continue;
  const html = readFileSync(template, "utf8");
  if (!html.includes(PLACEHOLDER)) throw new Error(`${template} has no ${PLACEHOLDER}`);
  const code = await bundle(entry);
  writeFileSync(path.join(root, "public", `${name}.html`), html.replace(PLACEHOLDER, () => `<script>${code}</script>`));
  console.log(`stand-alone page ${name}.html: ${code.length} bytes of script`);
}
