// Reads the texts the native side writes: every string literal with CJK letters in the C++
// sources, adjacent literals joined as the compiler joins them, comments and log lines left out.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";

export interface NativeLiteral {
  file: string;
  line: number;
  text: string;
}

const LOG_CALLS = new Set(["log_info", "log_warn", "log_error", "log_debug", "log_trace"]);
const CJK = /[\p{Script=Han}\p{Script=Hangul}\p{Script=Hiragana}\p{Script=Katakana}]/u;

function unescapeCpp(body: string): string {
  return body.replace(/\\(["'\\nt])/g, (_m, c: string) => (c === "n" ? "\n" : c === "t" ? "\t" : c));
}

/** The literals of one source text, in order, each marked when it stands inside a log call. */
export function literalsOf(source: string, file = ""): (NativeLiteral & { inLog: boolean })[] {
  const out: (NativeLiteral & { inLog: boolean })[] = [];
  const calls: string[] = []; // the name before each open parenthesis
  let lastWord = "";
  let line = 1;
  let pending: (NativeLiteral & { inLog: boolean }) | null = null;
  let i = 0;
  const flush = () => {
    if (pending) out.push(pending);
    pending = null;
  };
  while (i < source.length) {
    const c = source[i];
    if (c === "\n") line++;
    if (c === "/" && source[i + 1] === "/") {
      while (i < source.length && source[i] !== "\n") i++;
      continue;
    }
    if (c === "/" && source[i + 1] === "*") {
      const end = source.indexOf("*/", i + 2);
      const stop = end < 0 ? source.length : end + 2;
      line += (source.slice(i, stop).match(/\n/g) ?? []).length;
      i = stop;
      continue;
    }
    if (c === "'" && !/[0-9A-Fa-f]/.test(source[i - 1] ?? "")) {
      i++;
      while (i < source.length && source[i] !== "'") i += source[i] === "\\" ? 2 : 1;
      i++;
      flush();
      continue;
    }
    if (c === '"') {
      const start = line;
      let j = i + 1;
      while (j < source.length && source[j] !== '"') j += source[j] === "\\" ? 2 : 1;
      const text = unescapeCpp(source.slice(i + 1, j));
      const inLog = calls.some((name) => LOG_CALLS.has(name));
      if (pending) pending.text += text;
      else pending = { file, line: start, text, inLog };
      i = j + 1;
      continue;
    }
    if (/\s/.test(c)) {
      i++;
      continue;
    }
    flush();
    if (/[A-Za-z_]/.test(c)) {
      let j = i;
      while (j < source.length && /[A-Za-z0-9_]/.test(source[j])) j++;
      lastWord = source.slice(i, j);
      i = j;
      continue;
    }
    if (c === "(") calls.push(lastWord);
    else if (c === ")") calls.pop();
    lastWord = "";
    i++;
  }
  flush();
  return out;
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return sourceFiles(full);
    return /\.(cpp|h)$/.test(name) ? [full] : [];
  });
}

/**
 * Every literal with CJK letters outside comments and log calls, under the given source root;
 * with `all`, every literal outside them.
 */
export function nativeLiterals(root: string, { all = false } = {}): NativeLiteral[] {
  return sourceFiles(root).flatMap((file) =>
    literalsOf(readFileSync(file, "utf8"), path.relative(root, file))
      .filter((l) => !l.inLog && (all || CJK.test(l.text)))
      .map(({ file: f, line, text }) => ({ file: f, line, text })),
  );
}
