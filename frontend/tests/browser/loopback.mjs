// The plain-HTTP server pieces every loopback peer of the page tests is built from.
import http from "node:http";

/**
 * A server on 127.0.0.1 with an OS-chosen port. `close()` also ends open keep-alive and
 * streaming connections, so a suite's teardown never waits on a page's idle socket.
 */
export function listen(handler) {
  const server = http.createServer(handler);
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({ server, port, url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }) });
    });
  });
}

/** The whole request body as bytes. */
export function drain(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks)));
  });
}

/** The whole request body as UTF-8 text. */
export async function readBody(req) {
  return (await drain(req)).toString("utf8");
}

export const json = (res, status, value) => {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(JSON.stringify(value));
};
