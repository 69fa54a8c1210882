// Fetching the pending print: up to 20 calls, 200 ms after each answer. Twenty empty answers
// give an empty print; twenty failures give nothing.
export interface PendingPrint {
  title: string;
  html: string;
}

export const MAX_TRIES = 20;
export const RETRY_MS = 200;

export async function fetchPending(
  call: () => Promise<unknown>,
  wait: (ms: number) => Promise<void>,
): Promise<PendingPrint | null> {
  let lastFailed = false;
  for (let tries = 1; tries <= MAX_TRIES; tries++) {
    try {
      const p = (await call()) as { title?: unknown; html?: unknown } | null;
      lastFailed = false;
      if (p && typeof p.html === "string" && p.html !== "") return { title: typeof p.title === "string" ? p.title : "", html: p.html };
    } catch {
      lastFailed = true;
    }
    if (tries < MAX_TRIES) await wait(RETRY_MS);
  }
  return lastFailed ? null : { title: "", html: "" };
}

/** The print path: the page's own print on Windows, elsewhere the native one with the own as fallback. */
export async function startPrint(userAgent: string, nativePrint: () => Promise<unknown>, ownPrint: () => void): Promise<void> {
  if (/windows/i.test(userAgent)) {
    ownPrint();
    return;
  }
  try {
    await nativePrint();
  } catch {
    ownPrint();
  }
}
