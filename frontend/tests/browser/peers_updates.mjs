// The update feed as the updater meets it: a loopback HTTPS server with a certificate from a
// throw-away test CA, packages made with tar and signatures from Debian's minisign.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync, chmodSync } from "node:fs";
import https from "node:https";
import path from "node:path";

/** A CA and a server certificate for 127.0.0.1, made with the openssl CLI in `dir`. */
export function makeCerts(dir) {
  mkdirSync(dir, { recursive: true });
  const f = (name) => path.join(dir, name);
  const run = (args) => execFileSync("openssl", args, { stdio: "pipe" });
  run(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f("ca.key"), "-out", f("ca.pem"), "-days", "2", "-subj", "/CN=Quorumlane Test CA"]);
  run(["req", "-newkey", "rsa:2048", "-nodes", "-keyout", f("server.key"), "-out", f("server.csr"), "-subj", "/CN=127.0.0.1"]);
  writeFileSync(f("san.ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run(["x509", "-req", "-in", f("server.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"), "-CAcreateserial", "-out", f("server.pem"), "-days", "2", "-extfile", f("san.ext")]);
  return { ca: f("ca.pem"), cert: f("server.pem"), key: f("server.key") };
}

/** A minisign key pair; `publicBase64` is what the updater is configured with. */
export function makeKey(dir) {
  mkdirSync(dir, { recursive: true });
  const pub = path.join(dir, "key.pub");
  const sec = path.join(dir, "key.sec");
  execFileSync("/usr/bin/minisign", ["-G", "-W", "-p", pub, "-s", sec], { stdio: "pipe" });
  return {
    publicBase64: readFileSync(pub).toString("base64"),
    /** The base64 of the signature file of `file`. */
    sign(file) {
      const sig = `${file}.minisig`;
      execFileSync("/usr/bin/minisign", ["-S", "-s", sec, "-m", file, "-x", sig, "-t", "quorumlane update"], { stdio: "pipe" });
      return readFileSync(sig).toString("base64");
    },
  };
}

/** A tar.gz of an install tree (bin/quorumlane with `exeText`, lib/) in `dir`. */
export function makePackage(dir, exeText, bulk = 0) {
  const tree = path.join(dir, "tree");
  mkdirSync(path.join(tree, "bin"), { recursive: true });
  mkdirSync(path.join(tree, "lib", "quorumlane"), { recursive: true });
  writeFileSync(path.join(tree, "bin", "quorumlane"), exeText);
  chmodSync(path.join(tree, "bin", "quorumlane"), 0o755);
  // Random bytes do not compress, so the download has a size worth watching.
  writeFileSync(path.join(tree, "lib", "quorumlane", "libql.so"), Buffer.from(Array.from({ length: bulk }, () => Math.floor(Math.random() * 256))));
  const out = path.join(dir, "pkg.tar.gz");
  execFileSync("/usr/bin/tar", ["-C", tree, "-czf", out, "bin", "lib"]);
  return out;
}

/**
 * Serves "/latest.json" (state.feed) and "/pkg.tar.gz" (state.package bytes). The package goes
 * out in two halves; the second waits for `release()`, so a page can be seen downloading.
 */
export function startFeed({ cert, key }) {
  const state = { feed: null, package: Buffer.alloc(0), requests: [] };
  let waiting = [];
  const server = https.createServer({ cert: readFileSync(cert), key: readFileSync(key) }, async (req, res) => {
    state.requests.push(req.url);
    if (req.url === "/latest.json" && state.feed) {
      res.writeHead(200, { "content-type": "application/json" });
      return res.end(JSON.stringify(state.feed));
    }
    if (req.url === "/pkg.tar.gz") {
      const body = state.package;
      const half = Math.floor(body.length / 2);
      res.writeHead(200, { "content-type": "application/gzip", "content-length": body.length });
      res.write(body.subarray(0, half));
      await new Promise((r) => waiting.push(r));
      return res.end(body.subarray(half));
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        state,
        url: `https://127.0.0.1:${port}`,
        release() {
          for (const r of waiting.splice(0)) r();
        },
        close: () => new Promise((r) => {
          for (const w of waiting.splice(0)) w();
          server.close(r);
          server.closeAllConnections?.();
        }),
      });
    });
  });
}
