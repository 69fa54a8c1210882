// Polling of the stand-alone windows. While native calls are held (start-up, a stall), a tick
// that sent a new call each time would queue requests without bound; one in flight is enough.

/** A tick that runs `poll` only when its previous run has settled; otherwise it skips. */
export function skipWhileBusy(poll: () => Promise<unknown>): () => Promise<void> {
  let busy = false;
  return async () => {
    if (busy) return;
    busy = true;
    try {
      await poll();
    } catch {
      // A failed poll is the poll's own business; the next tick tries again.
    } finally {
      busy = false;
    }
  };
}
