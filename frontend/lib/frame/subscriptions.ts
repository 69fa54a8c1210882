// Subscriptions that may be confirmed after their owner has gone: a late confirmation is
// removed at once, so no subscription outlives its owner. A failed one is simply absent.
import type { Unlisten } from "@/lib/bridge";
import { currentTexts, nativeText } from "@/lib/i18n";

export class Subscriptions {
  private removers: Unlisten[] = [];
  private closed = false;

  add(pending: Promise<Unlisten>): Promise<void> {
    return pending.then(
      (remove) => {
        if (this.closed) safeRemove(remove);
        else this.removers.push(remove);
      },
      () => {},
    );
  }

  get isClosed(): boolean {
    return this.closed;
  }

  close(): void {
    this.closed = true;
    for (const remove of this.removers.splice(0)) safeRemove(remove);
  }
}

function safeRemove(remove: Unlisten) {
  try {
    remove();
  } catch {
    // A removal that fails leaves nothing to do.
  }
}

/** A rejection's text as the page shows it: a native text in the interface language. */
export function errorText(error: unknown): string {
  return nativeText(currentTexts(), rawErrorText(error));
}

/** A rejection's text as it came. */
export function rawErrorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
